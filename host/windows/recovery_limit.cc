// The rate limit on bringing a failed web view back.
#include "recovery_limit.h"

namespace vetrio {

bool RecoveryLimit::Allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  if (recent_.size() >= kMaxRecoveries) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace vetrio
