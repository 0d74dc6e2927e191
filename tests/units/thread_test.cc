// Start-up's thread operations: the big-stack thread and the system's random bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "random.h"
#include "thread.h"

namespace vetrio {
namespace {

// Uses `bytes` of stack below the caller; on a thread with a smaller stack it
// crashes. Each frame hands its page to the next, so no frame can be reused.
[[gnu::noinline]] std::size_t UseStack(std::size_t bytes, volatile std::uint8_t* previous = nullptr) {
  volatile std::uint8_t page[4096];
  page[0] = static_cast<std::uint8_t>(previous != nullptr ? previous[0] + 1 : 0);
  page[sizeof page - 1] = page[0];
  if (bytes < sizeof page) return page[0];
  return UseStack(bytes - sizeof page, page) + page[sizeof page - 1];
}

TEST(ThreadTest, RunsTheWorkOnAThreadWithTheStackAskedForAndJoinsIt) {
  bool ran = false;
  // 24 MiB of a 32 MiB stack: far beyond any default thread stack (8 MiB on
  // Linux, 1 MiB on Windows), so this passes only when the size asked for is used.
  const std::optional<std::string> error = RunOnThreadAndJoin(32u << 20, [&] {
    UseStack(24u << 20);
    ran = true;
  });
  EXPECT_FALSE(error) << *error;
  EXPECT_TRUE(ran);  // joined: the work has finished when the call returns
}

TEST(ThreadTest, ReportsAThreadThatCannotBeMadeAndNeverRunsTheWork) {
  bool ran = false;
  const std::optional<std::string> error =
      RunOnThreadAndJoin(std::numeric_limits<std::size_t>::max() / 2, [&] { ran = true; });
  EXPECT_TRUE(error);
  EXPECT_FALSE(ran);
}

TEST(RandomTest, FillsTheWholeBufferAndNeverTheSameTwice) {
  std::array<std::uint8_t, 16> first{};
  std::array<std::uint8_t, 16> second{};
  ASSERT_TRUE(FillRandom(first));
  ASSERT_TRUE(FillRandom(second));
  EXPECT_NE(first, second);
  // A large request, which getrandom may answer in parts.
  std::array<std::uint8_t, 1 << 20> large{};
  ASSERT_TRUE(FillRandom(large));
  std::size_t zeros_at_end = 0;
  while (zeros_at_end < large.size() && large[large.size() - 1 - zeros_at_end] == 0) ++zeros_at_end;
  EXPECT_LT(zeros_at_end, 8u) << "the end of the buffer was left unfilled";
}

}  // namespace
}  // namespace vetrio
