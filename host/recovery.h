// How often the window may bring its page back after a failure (a crashed web
// process, a failed load) before the host gives up: a small number of times
// within a sliding window of time, so a page that fails for good ends the
// process instead of reloading for ever.
#ifndef VETRIO_SRC_RECOVERY_H_
#define VETRIO_SRC_RECOVERY_H_

#include <chrono>
#include <cstddef>
#include <deque>

namespace vetrio {

class RecoveryLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `times` recoveries within any `period`.
  RecoveryLimit(std::size_t times, Clock::duration period) : times_(times), period_(period) {}

  // Records a recovery at `now` and returns true when it stays within the
  // limit; returns false (recording nothing) when it would exceed it.
  bool Allow(Clock::time_point now);

 private:
  std::size_t times_;
  Clock::duration period_;
  std::deque<Clock::time_point> recent_;
};

// The page's limit on both platforms: 3 times a minute.
inline constexpr std::size_t kPageRecoveries = 3;
inline constexpr std::chrono::seconds kPageRecoveryPeriod{60};

}  // namespace vetrio

#endif  // VETRIO_SRC_RECOVERY_H_
