// The last list body served to each account, with the list version it was read at. A client
// reloads the whole list often, and at a thousand items writing it out is the service's largest
// cost; the version lives in the store, so any writer's change (another instance's too) is seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/items.h"

namespace vetrio::service {

class ListCache {
 public:
  explicit ListCache(size_t max_bytes = kListCacheBytes) : max_bytes_(max_bytes) {}

  // Bodies are shared, never copied: a thousand items make a few hundred KB, served many
  // times a second.
  using Body = std::shared_ptr<const std::string>;

  // The body kept for `account_id` when it was made at `version`; null otherwise.
  Body Find(int64_t account_id, int64_t version) const;
  // Keeps `body` as the list of `account_id` at `version`, unless one of a later version is kept,
  // and gives it back to be served. Bounded: when the bodies would pass `max_bytes` together,
  // every one is forgotten first rather than ages tracked. Safe from any thread.
  Body Keep(int64_t account_id, int64_t version, std::string body);
  // The compressed form of the body kept for `account_id` at `version`: made by `compress` from
  // that body at the first call (outside the lock; callers at once may each make it, one is
  // kept) and kept beside it, within the same bound. Null when no body of `version` is kept.
  Body Compressed(int64_t account_id, int64_t version, const std::function<std::string(std::string_view)>& compress);

 private:
  struct Entry {
    int64_t version = -1;
    Body body;
    Body compressed;  // null until asked for
  };
  void ForgetAllIfPast(size_t more);  // under mutex_
  const size_t max_bytes_;
  mutable std::mutex mutex_;
  std::unordered_map<int64_t, Entry> lists_;
  size_t bytes_ = 0;
};

}  // namespace vetrio::service
