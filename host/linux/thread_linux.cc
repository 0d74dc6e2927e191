// Thread operations on Linux: POSIX threads.
#include <pthread.h>

#include <cstring>

#include "thread.h"

namespace vetrio {
namespace {

void* RunWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

void NameCurrentThread(const char* name) { pthread_setname_np(pthread_self(), name); }

std::optional<std::string> RunOnThreadAndJoin(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return std::strerror(error);
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (error == 0) {
    error = pthread_create(&thread, &attributes, RunWork,
                           const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::strerror(error);
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace vetrio
