// The open event streams of an instance's accounts: which stream has told which version of its
// account's list, a change fanned out to every stream of the account (a burst coalesced into
// one event with the latest version), a keepalive comment on every quiet stream (with a look at
// its session and at its account's version), and the end of a stream when its session ends or
// its account opens too many.
//
// Cheap per stream: an entry in a table and nothing running. One thread of the hub's own sends
// the events and keepalives; another makes the checks that may block (sessions, versions).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/store.h"

namespace vetrio::service {

// Where a stream's text goes: the transport's open answer, seen from here.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues `text` after what was queued before; must not block, and must not call back into
  // the hub. False once the stream is over.
  virtual bool Send(std::string text) = 0;
  // Ends the stream. Must not block nor call back into the hub.
  virtual void End() = 0;
};

struct EventsOptions {
  std::chrono::milliseconds keepalive{25'000};  // quiet before ": keepalive"
  int max_per_account = 16;                     // beyond, the account's oldest stream ends
  // Whether the session of `digest` is still live; may block and throw (then it is kept).
  std::function<bool(const std::string& digest)> session_live;
  // The account's list version now; may block and throw.
  std::function<int64_t(int64_t account_id)> version_of;
};

// Thread-safe.
class Events {
 public:
  // The text of a change event for `version`.
  static std::string ChangeEvent(int64_t version);
  static constexpr std::string_view kKeepalive = ": keepalive\n\n";

  class Stream;

  explicit Events(EventsOptions options);
  // Ends every stream still open and stops the hub's threads.
  ~Events();
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // A new stream of `account_id` for the session of `session_digest`, which has told no version
  // yet and sends nothing until Attach; its account's oldest stream ends when it has too many.
  // Ends when the handle is destroyed.
  std::unique_ptr<Stream> Open(int64_t account_id, std::string session_digest);

  // A committed change; from any thread, cheap. Account 0: every account looks again.
  void Changed(const TodosChange& change);
  // Ends the streams of a session at once (it was signed out).
  void EndSession(const std::string& session_digest);
  // Ends the streams of the account's sessions but `keep_digest` (the others were ended).
  void EndOtherSessions(int64_t account_id, const std::string& keep_digest);

  // Open streams (attached or not).
  size_t Count() const;

 private:
  struct Entry;
  struct Account;
  friend class Stream;

  void Attach(Entry* entry, std::shared_ptr<EventSink> sink);
  void Told(Entry* entry, int64_t version);
  void Close(Entry* entry);
  void EndIf(const std::function<bool(const Entry&)>& which);
  // Under mutex_: takes the entry out of its account.
  void Remove(Entry* entry);
  void SendLoop();
  void CheckLoop();
  void Flush(int64_t account_id);
  void Sweep();
  void Post(std::function<void()> job);       // to the sending thread
  void PostCheck(std::function<void()> job);  // to the checking thread
  void Resync();

  const EventsOptions options_;
  mutable std::mutex mutex_;
  std::unordered_map<int64_t, Account> accounts_;
  size_t count_ = 0;
  uint64_t next_order_ = 0;
  std::unordered_set<std::string> checking_;  // sessions whose check is under way
  bool stopping_ = false;
  std::condition_variable send_ready_;
  std::deque<std::function<void()>> send_jobs_;
  std::condition_variable check_ready_;
  std::deque<std::function<void()>> check_jobs_;
  std::thread sender_;
  std::thread checker_;
};

// One open stream's place in the hub. Its methods are called by the stream's owner, one at a
// time; the hub may end the stream (End on its sink) at any moment.
class Events::Stream {
 public:
  ~Stream();
  // The version the stream's client has (told in the first event, or its Last-Event-ID).
  void Told(int64_t version) { hub_.Told(entry_, version); }
  // Where its events go from now on; a change since Told is sent at once. A stream the hub
  // ended meanwhile gets End() at once.
  void Attach(std::shared_ptr<EventSink> sink) { hub_.Attach(entry_, std::move(sink)); }

 private:
  friend class Events;
  Stream(Events& hub, Entry* entry) : hub_(hub), entry_(entry) {}
  Events& hub_;
  Entry* entry_;
};

}  // namespace vetrio::service
