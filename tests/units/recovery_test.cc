// The limit on how often the page is brought back after a failure.
#include "recovery.h"

#include <gtest/gtest.h>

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

TEST(RecoveryLimitTest, ARefusalIsNotCountedAgainstLaterRecoveries) {
  RecoveryLimit limit(1, seconds(10));
  const RecoveryLimit::Clock::time_point t0{};
  EXPECT_TRUE(limit.Allow(t0));
  for (int i = 1; i < 10; ++i) EXPECT_FALSE(limit.Allow(t0 + seconds(i)));
  EXPECT_TRUE(limit.Allow(t0 + seconds(10)));
}

}  // namespace
}  // namespace vetrio
