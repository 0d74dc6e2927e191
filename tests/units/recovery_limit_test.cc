// The limit on recoveries from a failed web view: 3 in any minute.
#include "recovery_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vetrio {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RecoveryLimitTest, AtMostThreeInAnyMinute) {
  struct Case {
    const char* name;
    std::vector<milliseconds> failures;  // since the start
    std::vector<bool> allowed;
  };
  const Case cases[] = {
      {"three at once, the fourth refused", {0ms, 0ms, 0ms, 0ms}, {true, true, true, false}},
      {"the fourth within the minute of the first", {0s, 10s, 20s, 59'999ms}, {true, true, true, false}},
      {"the fourth a minute after the first", {0s, 10s, 20s, 60s}, {true, true, true, true}},
      {"a refusal is not counted: a minute after the first it works again",
       {0s, 1s, 2s, 3s, 60s, 61s, 62s},
       {true, true, true, false, true, true, true}},
      {"the window slides", {0s, 30s, 50s, 70s, 80s, 95s}, {true, true, true, true, false, true}},
      {"spread out, never refused", {0s, 25s, 50s, 75s, 100s, 125s}, {true, true, true, true, true, true}},
  };
  const RecoveryLimit::Clock::time_point start{};
  for (const Case& c : cases) {
    RecoveryLimit limit;
    ASSERT_EQ(c.failures.size(), c.allowed.size()) << c.name;
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      EXPECT_EQ(limit.Allow(start + c.failures[i]), c.allowed[i]) << c.name << ", failure " << i + 1;
    }
  }
}

}  // namespace
}  // namespace vetrio
