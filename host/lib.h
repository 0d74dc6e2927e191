// The host's entry unit: start-up from the call key to the end of the event loop.
#ifndef VETRIO_SRC_LIB_H_
#define VETRIO_SRC_LIB_H_

namespace vetrio {

// Starts the host and returns the process's exit status once its window has
// closed. Start-up failures write their text to stderr and return non-zero:
// 101 when the application context cannot be built. Call once, on the main
// thread. Reads no command line, environment variable or configuration file.
int Run();

}  // namespace vetrio

#endif  // VETRIO_SRC_LIB_H_
