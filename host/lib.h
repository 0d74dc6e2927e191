// The host's entry unit: start-up from the call key to the end of the event loop.
#ifndef VETRIO_SRC_LIB_H_
#define VETRIO_SRC_LIB_H_

namespace vetrio {

// Starts the host and returns the process's exit status once its window has
// closed. Start-up failures write their text to stderr and return non-zero:
// 101 when the application context cannot be built. Call once, on the main
// thread. Of the command line (`argc` entries of `argv`) it reads only "--in-tray"
// (autostart.h); it reads no environment variable or configuration file.
int Run(int argc, const char* const* argv);

}  // namespace vetrio

#endif  // VETRIO_SRC_LIB_H_
