// How often the shell brings a failed web view back: at most 3 times in any
// minute. A page that keeps failing beyond that ends the program instead of
// reloading for ever.
#ifndef VETRIO_SRC_RECOVERY_LIMIT_H_
#define VETRIO_SRC_RECOVERY_LIMIT_H_

#include <chrono>
#include <cstddef>
#include <deque>

namespace vetrio {

class RecoveryLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxRecoveries = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  // Returns true, and counts a recovery at `now`, when fewer than 3 were
  // counted in the minute before `now`; false when the limit is reached.
  // `now` never goes back between calls.
  bool Allow(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;  // the recoveries of the last minute, oldest first
};

}  // namespace vetrio

#endif  // VETRIO_SRC_RECOVERY_LIMIT_H_
