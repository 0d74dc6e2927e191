// A check that holds in every build type: a fuzzer must crash, so that
// libFuzzer keeps the input, whenever a property fails.
#ifndef VETRIO_TESTS_FUZZ_CHECK_H_
#define VETRIO_TESTS_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                         \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)

#endif  // VETRIO_TESTS_FUZZ_CHECK_H_
