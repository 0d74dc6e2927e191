// The limit on how often the page is brought back after a failure.
#include "recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace vetrio {
namespace {

using std::chrono::seconds;

TEST(RecoveryLimitTest, AllowsThreeAMinuteInAnySlidingMinute) {
  RecoveryLimit limit(kPageRecoveries, kPageRecoveryPeriod);
  const RecoveryLimit::Clock::time_point t0{};
  // {seconds after t0, allowed}
  const std::pair<int, bool> steps[] = {
      {0, true}, {10, true}, {20, true},
      {30, false},   // a 4th within the minute
      {59, false},   // still within a minute of the 1st
      {60, true},    // the 1st is a minute old
      {65, false},   // 10, 20 and 60 are within the minute
      {70, true},    // 10 left the window
      {200, true}, {201, true}, {202, true}, {203, false},  // long after: three again, not four
  };
  for (const auto& [at, allowed] : steps) EXPECT_EQ(limit.Allow(t0 + seconds(at)), allowed) << at;
}

TEST(RecoveryLimitTest, ThePagesLimitInPatternsOfFailure) {
  using std::chrono::milliseconds;
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<milliseconds> failures;  // since the start
    std::vector<bool> allowed;
  };
  const Case cases[] = {
      {"three at once, the fourth refused", {0ms, 0ms, 0ms, 0ms}, {true, true, true, false}},
      {"the fourth within the minute of the first", {0s, 10s, 20s, 59'999ms}, {true, true, true, false}},
      {"the fourth a minute after the first", {0s, 10s, 20s, 60s}, {true, true, true, true}},
      {"the window slides", {0s, 30s, 50s, 70s, 80s, 95s}, {true, true, true, true, false, true}},
      {"spread out, never refused", {0s, 25s, 50s, 75s, 100s, 125s}, {true, true, true, true, true, true}},
  };
  const RecoveryLimit::Clock::time_point start{};
  for (const Case& c : cases) {
    RecoveryLimit limit(kPageRecoveries, kPageRecoveryPeriod);
    ASSERT_EQ(c.failures.size(), c.allowed.size()) << c.name;
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      EXPECT_EQ(limit.Allow(start + c.failures[i]), c.allowed[i]) << c.name << ", failure " << i + 1;
    }
  }
}

TEST(RecoveryLimitTest, ARefusalIsNotCountedAgainstLaterRecoveries) {
  RecoveryLimit limit(1, seconds(10));
  const RecoveryLimit::Clock::time_point t0{};
  EXPECT_TRUE(limit.Allow(t0));
  for (int i = 1; i < 10; ++i) EXPECT_FALSE(limit.Allow(t0 + seconds(i)));
  EXPECT_TRUE(limit.Allow(t0 + seconds(10)));
}

}  // namespace
}  // namespace vetrio
