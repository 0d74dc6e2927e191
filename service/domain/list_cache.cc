#include "domain/list_cache.h"

namespace vetrio::service {

ListCache::Body ListCache::Find(int64_t account_id, int64_t version) const {
  std::lock_guard lock(mutex_);
  auto found = lists_.find(account_id);
  if (found == lists_.end() || found->second.version != version) return nullptr;
  return found->second.body;
}

ListCache::Body ListCache::Keep(int64_t account_id, int64_t version, std::string body) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  std::lock_guard lock(mutex_);
  auto found = lists_.find(account_id);
  if (found != lists_.end() && found->second.version >= version) return shared;
  ForgetAllIfPast(shared->size());
  Entry& entry = lists_[account_id];
  bytes_ = bytes_ - (entry.body ? entry.body->size() : 0) - (entry.compressed ? entry.compressed->size() : 0) +
           shared->size();
  entry.version = version;
  entry.body = shared;
  entry.compressed = nullptr;
  return shared;
}

ListCache::Body ListCache::Compressed(int64_t account_id, int64_t version,
                                      const std::function<std::string(std::string_view)>& compress) {
  Body plain;
  {
    std::lock_guard lock(mutex_);
    auto found = lists_.find(account_id);
    if (found == lists_.end() || found->second.version != version) return nullptr;
    if (found->second.compressed) return found->second.compressed;
    plain = found->second.body;
  }
  auto shared = std::make_shared<const std::string>(compress(*plain));
  std::lock_guard lock(mutex_);
  auto found = lists_.find(account_id);
  // Kept only beside the body it was made from, and only while that is still kept.
  if (found == lists_.end() || found->second.body != plain) return shared;
  if (found->second.compressed) return found->second.compressed;
  if (bytes_ + shared->size() > max_bytes_) return shared;
  found->second.compressed = shared;
  bytes_ += shared->size();
  return shared;
}

void ListCache::ForgetAllIfPast(size_t more) {
  if (bytes_ + more <= max_bytes_) return;
  lists_.clear();
  bytes_ = 0;
}

}  // namespace vetrio::service
