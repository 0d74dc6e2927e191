// The few thread operations start-up needs, over the platform's own calls.
#ifndef VETRIO_SRC_THREAD_H_
#define VETRIO_SRC_THREAD_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vetrio {

// Names the calling thread (shown by debuggers and the system's tools).
void NameCurrentThread(const char* name);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits until
// that thread ends. Returns nothing on success, or the reason the thread
// could not be created (then `work` never ran).
std::optional<std::string> RunOnThreadAndJoin(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace vetrio

#endif  // VETRIO_SRC_THREAD_H_
