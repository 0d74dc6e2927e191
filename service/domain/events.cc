#include "domain/events.h"

#include <algorithm>

#include "domain/metrics.h"

namespace vetrio::service {

using Clock = std::chrono::steady_clock;

struct Events::Entry {
  int64_t account_id;
  std::string session_digest;
  uint64_t order;
  int64_t told = -1;  // the latest version its client has
  std::shared_ptr<EventSink> sink;
  Clock::time_point last_sent{};
  bool ended = false;  // out of its account's streams; the handle still holds it
};

struct Events::Account {
  int64_t latest = -1;  // the latest version heard of
  bool flush_queued = false;
  Clock::time_point version_read{};  // when its version was last read at a keepalive
  std::vector<Entry*> entries;       // oldest first
};

std::string Events::ChangeEvent(int64_t version) {
  std::string v = std::to_string(version);
  return "id: " + v + "\nevent: change\ndata: {\"version\":" + v + "}\n\n";
}

Events::Events(EventsOptions options) : options_(std::move(options)) {
  sender_ = std::thread([this] { SendLoop(); });
  checker_ = std::thread([this] { CheckLoop(); });
}

Events::~Events() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [id, account] : accounts_) {
      for (Entry* entry : account.entries) {
        entry->ended = true;
        if (entry->sink) entry->sink->End();
      }
      count_ -= account.entries.size();
      ServiceMetrics().CountEventStreams(-static_cast<int64_t>(account.entries.size()));
    }
    accounts_.clear();
  }
  send_ready_.notify_all();
  check_ready_.notify_all();
  sender_.join();
  checker_.join();
}

std::unique_ptr<Events::Stream> Events::Open(int64_t account_id, std::string session_digest) {
  auto* entry = new Entry{account_id, std::move(session_digest), 0, -1, nullptr, {}, false};
  std::lock_guard lock(mutex_);
  Account& account = accounts_[account_id];
  while (!account.entries.empty() && account.entries.size() >= static_cast<size_t>(options_.max_per_account)) {
    Entry* oldest = account.entries.front();
    if (oldest->sink) oldest->sink->End();
    Remove(oldest);
  }
  entry->order = next_order_++;
  account.entries.push_back(entry);
  ++count_;
  ServiceMetrics().CountEventStreams(1);
  return std::unique_ptr<Stream>(new Stream(*this, entry));
}

Events::Stream::~Stream() { hub_.Close(entry_); }

void Events::Told(Entry* entry, int64_t version) {
  std::lock_guard lock(mutex_);
  entry->told = version;
  if (entry->ended) return;
  Account& account = accounts_[entry->account_id];
  account.latest = std::max(account.latest, version);
}

void Events::Attach(Entry* entry, std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mutex_);
  if (entry->ended || stopping_) {
    sink->End();
    return;
  }
  entry->sink = std::move(sink);
  entry->last_sent = Clock::now();
  const Account& account = accounts_[entry->account_id];
  if (account.latest > entry->told) {
    entry->told = account.latest;
    entry->sink->Send(ChangeEvent(account.latest));
  }
}

void Events::Close(Entry* entry) {
  {
    std::lock_guard lock(mutex_);
    if (!entry->ended) Remove(entry);
  }
  delete entry;
}

void Events::Remove(Entry* entry) {
  entry->ended = true;
  auto found = accounts_.find(entry->account_id);
  if (found == accounts_.end()) return;
  std::vector<Entry*>& entries = found->second.entries;
  auto at = std::find(entries.begin(), entries.end(), entry);
  if (at == entries.end()) return;
  entries.erase(at);
  --count_;
  ServiceMetrics().CountEventStreams(-1);
  if (entries.empty()) accounts_.erase(found);
}

void Events::Changed(const TodosChange& change) {
  if (change.account_id == 0) {
    PostCheck([this] { Resync(); });
    return;
  }
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(change.account_id);
  if (found == accounts_.end() || change.version <= found->second.latest) return;
  found->second.latest = change.version;
  if (found->second.flush_queued) return;  // the queued flush sends the latest
  found->second.flush_queued = true;
  int64_t id = change.account_id;
  send_jobs_.push_back([this, id] { Flush(id); });
  send_ready_.notify_one();
}

void Events::Flush(int64_t account_id) {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(account_id);
  if (found == accounts_.end()) return;
  Account& account = found->second;
  account.flush_queued = false;
  std::string event;
  Clock::time_point now = Clock::now();
  for (Entry* entry : account.entries) {
    if (!entry->sink || entry->told >= account.latest) continue;
    if (event.empty()) event = ChangeEvent(account.latest);
    entry->told = account.latest;
    entry->last_sent = now;
    entry->sink->Send(event);
  }
}

void Events::EndSession(const std::string& session_digest) {
  EndIf([&](const Entry& entry) { return entry.session_digest == session_digest; });
}

void Events::EndOtherSessions(int64_t account_id, const std::string& keep_digest) {
  EndIf([&](const Entry& entry) { return entry.account_id == account_id && entry.session_digest != keep_digest; });
}

void Events::EndIf(const std::function<bool(const Entry&)>& which) {
  std::lock_guard lock(mutex_);
  std::vector<Entry*> ending;
  for (auto& [id, account] : accounts_) {
    for (Entry* entry : account.entries) {
      if (which(*entry)) ending.push_back(entry);
    }
  }
  for (Entry* entry : ending) {
    if (entry->sink) entry->sink->End();
    Remove(entry);
  }
}

size_t Events::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void Events::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    send_jobs_.push_back(std::move(job));
  }
  send_ready_.notify_one();
}

void Events::PostCheck(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    check_jobs_.push_back(std::move(job));
  }
  check_ready_.notify_one();
}

void Events::SendLoop() {
  // Quiet is measured to within a quarter of the keepalive period (at most a second).
  const auto tick = std::clamp<Clock::duration>(options_.keepalive / 4, std::chrono::milliseconds(10),
                                                std::chrono::seconds(1));
  Clock::time_point next_sweep = Clock::now() + tick;
  std::unique_lock lock(mutex_);
  for (;;) {
    send_ready_.wait_until(lock, next_sweep, [this] { return stopping_ || !send_jobs_.empty(); });
    if (stopping_) return;
    while (!send_jobs_.empty()) {
      std::function<void()> job = std::move(send_jobs_.front());
      send_jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    if (Clock::now() >= next_sweep) {
      lock.unlock();
      Sweep();
      lock.lock();
      next_sweep = Clock::now() + tick;
    }
  }
}

void Events::CheckLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    check_ready_.wait(lock, [this] { return stopping_ || !check_jobs_.empty(); });
    if (stopping_) return;
    std::function<void()> job = std::move(check_jobs_.front());
    check_jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void Events::Sweep() {
  std::vector<std::string> to_check;
  std::vector<int64_t> quiet_accounts;
  {
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    for (auto& [id, account] : accounts_) {
      bool quiet = false;
      for (Entry* entry : account.entries) {
        if (!entry->sink || now - entry->last_sent < options_.keepalive) continue;
        entry->last_sent = now;
        entry->sink->Send(std::string(kKeepalive));
        quiet = true;
        if (checking_.insert(entry->session_digest).second) to_check.push_back(entry->session_digest);
      }
      if (quiet && now - account.version_read >= options_.keepalive) {
        account.version_read = now;
        quiet_accounts.push_back(id);
      }
    }
  }
  if (to_check.empty() && quiet_accounts.empty()) return;
  PostCheck([this, to_check = std::move(to_check), quiet_accounts = std::move(quiet_accounts)] {
    // A write this instance was not told of (another process on the same SQLite file, a
    // notification lost on its way) reaches the quiet streams at their keepalive.
    if (options_.version_of) {
      for (int64_t id : quiet_accounts) {
        try {
          Changed(TodosChange{id, options_.version_of(id)});
        } catch (...) {
          break;  // the store does not answer; the next keepalive looks again
        }
      }
    }
    for (const std::string& digest : to_check) {
      bool live = true;
      try {
        live = !options_.session_live || options_.session_live(digest);
      } catch (...) {
        // The store does not answer: the stream stays, and is checked at its next keepalive.
      }
      {
        std::lock_guard lock(mutex_);
        checking_.erase(digest);
      }
      if (!live) EndSession(digest);
    }
  });
}

void Events::Resync() {
  if (!options_.version_of) return;
  std::vector<int64_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, account] : accounts_) ids.push_back(id);
  }
  for (int64_t id : ids) {
    try {
      Changed(TodosChange{id, options_.version_of(id)});
    } catch (...) {
      return;  // the store is gone again; its return brings another look
    }
  }
}

}  // namespace vetrio::service
