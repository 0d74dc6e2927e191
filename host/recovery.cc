// The sliding-window recovery limit.
#include "recovery.h"

namespace vetrio {

bool RecoveryLimit::Allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= period_) recent_.pop_front();
  if (recent_.size() >= times_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace vetrio
