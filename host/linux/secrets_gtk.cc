// Protecting secrets on Linux: values are sealed with libsodium under one
// random 256-bit key per user, which lives in the Secret Service (libsecret)
// and is made on first use. All Secret Service calls are asynchronous, so
// the window never waits for the keyring, and each has a time limit. Key
// material and plain texts are wiped (sodium_memzero) once used.
#include <libsecret/secret.h>
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sealed_text.h"
#include "secret_seal.h"
#include "secrets.h"

namespace vetrio {
namespace {

constexpr char kPurposeAttribute[] = "purpose";
constexpr char kPurpose[] = "secret-sealing";
constexpr char kKeyLabel[] = "理迅 secret sealing key";

const SecretSchema* SealingKeySchema() {
  static const SecretSchema schema = {
      "com.vetrio.desktop.SealingKey",
      SECRET_SCHEMA_NONE,
      {{kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Time limits of the Secret Service calls: an answer from the service itself,
// and a store, during which the service may ask the user to unlock the keyring.
constexpr guint kAnswerSeconds = 5;
constexpr guint kPromptSeconds = 120;

using KeyDone = std::function<void(const SealingKey* key, const std::string& error)>;

// Fetches the sealing key from the Secret Service once, making and storing it
// when none exists and a caller needs one, and keeps it for the life of the
// process. Calls that arrive while a fetch is under way wait for it, so two
// concurrent first calls can never make two different keys. Event loop thread only.
class KeyKeeper {
 public:
  static KeyKeeper& Get() {
    static KeyKeeper keeper;
    return keeper;
  }

  // Calls `done` with the key, or with a message. `create` makes the key when
  // the Secret Service holds none (protecting); without it that is a failure
  // (unprotecting: nothing can have been sealed yet).
  void WithKey(bool create, KeyDone done) {
    if (key_) {
      done(&*key_, "");
      return;
    }
    waiters_.push_back({create, std::move(done)});
    if (!busy_) {
      busy_ = true;
      GCancellable* cancellable = StartCall(kAnswerSeconds);
      secret_password_lookup(SealingKeySchema(), cancellable, OnLookup, CallTag(), kPurposeAttribute, kPurpose,
                             nullptr);
    }
  }

 private:
  struct Waiter {
    bool create;
    KeyDone done;
  };

  KeyKeeper() = default;
  ~KeyKeeper() {
    if (key_) sodium_munlock(key_->data(), key_->size());  // wipes it too
    sodium_memzero(new_key_.data(), new_key_.size());
  }

  // Every call to the Secret Service has a time limit: a service that never
  // answers fails the waiting calls then, instead of holding them (and the
  // plain texts they carry) for ever. The call is cancelled, and its answer,
  // should one still come, is ignored: each call carries its number.
  GCancellable* StartCall(guint seconds) {
    ++call_;
    call_seconds_ = seconds;
    cancellable_ = g_cancellable_new();
    timeout_ = g_timeout_add_seconds(seconds, OnTimeout, nullptr);
    return cancellable_;
  }
  // The current call's number, for its callback (after StartCall, not in the same argument list).
  gpointer CallTag() const { return GUINT_TO_POINTER(call_); }

  // Ends the current call; false when `tag` is not it (it timed out before).
  bool EndCall(gpointer tag) {
    if (GPOINTER_TO_UINT(tag) != call_) return false;
    if (timeout_ != 0) g_source_remove(std::exchange(timeout_, 0));
    g_clear_object(&cancellable_);
    return true;
  }

  static gboolean OnTimeout(gpointer) {
    KeyKeeper& self = Get();
    self.timeout_ = 0;
    g_cancellable_cancel(self.cancellable_);
    g_clear_object(&self.cancellable_);
    ++self.call_;
    sodium_memzero(self.new_key_.data(), self.new_key_.size());
    self.FailAll("the Secret Service did not answer within " + std::to_string(self.call_seconds_) + " seconds");
    return G_SOURCE_REMOVE;
  }

  static std::string Describe(const char* what, GError* error) {
    std::string message = what;
    if (error != nullptr) message += std::string(": ") + error->message;
    g_clear_error(&error);
    return message;
  }

  static void OnLookup(GObject*, GAsyncResult* result, gpointer tag) {
    KeyKeeper& self = Get();
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_finish(result, &error);
    if (!self.EndCall(tag)) {
      g_clear_error(&error);
      if (stored != nullptr) secret_password_free(stored);
      return;
    }
    if (error != nullptr) {
      self.FailAll(Describe("no Secret Service answered", error));
      return;
    }
    if (stored != nullptr) {
      std::optional<std::string> bytes = Base64Decode(stored);
      secret_password_free(stored);
      if (!bytes || bytes->size() != kSealingKeyBytes) {
        // Replacing it would orphan whatever was sealed under it; refuse instead.
        self.FailAll("the stored sealing key is damaged");
        return;
      }
      SealingKey key;
      std::copy(bytes->begin(), bytes->end(), key.begin());
      sodium_memzero(bytes->data(), bytes->size());
      self.Keep(key);
      sodium_memzero(key.data(), key.size());
      return;
    }
    self.MakeKeyOrFail();
  }

  void MakeKeyOrFail() {
    bool wanted = false;
    for (const Waiter& w : waiters_) wanted = wanted || w.create;
    if (!wanted) {
      FailAll("no sealing key could be read for this user");
      return;
    }
    // The lookup also answers nothing when the key exists but its keyring
    // stayed locked (unlock prompt dismissed). Storing a new key would then
    // replace it and orphan every value sealed under it, so look for locked
    // items first and make a key only when there is none at all.
    GCancellable* cancellable = StartCall(kAnswerSeconds);
    secret_password_search(SealingKeySchema(), SECRET_SEARCH_ALL, cancellable, OnSearched, CallTag(),
                           kPurposeAttribute, kPurpose, nullptr);
  }

  static void OnSearched(GObject*, GAsyncResult* result, gpointer tag) {
    KeyKeeper& self = Get();
    GError* error = nullptr;
    GList* items = secret_password_search_finish(result, &error);
    if (!self.EndCall(tag)) {
      g_clear_error(&error);
      g_list_free_full(items, g_object_unref);
      return;
    }
    if (error != nullptr) {
      self.FailAll(Describe("no Secret Service answered", error));
      return;
    }
    if (items != nullptr) {
      g_list_free_full(items, g_object_unref);
      self.FailAll("the keyring that holds the sealing key is locked");
      return;
    }
    self.StoreNewKey();
  }

  void StoreNewKey() {
    new_key_ = NewSealingKey();
    std::string encoded = Base64Encode(std::string_view(
        reinterpret_cast<const char*>(new_key_.data()), new_key_.size()));
    // Storing may have to unlock the keyring, which asks the user: a longer limit.
    GCancellable* cancellable = StartCall(kPromptSeconds);
    secret_password_store(SealingKeySchema(), SECRET_COLLECTION_DEFAULT, kKeyLabel, encoded.c_str(), cancellable,
                          OnStored, CallTag(), kPurposeAttribute, kPurpose, nullptr);
    sodium_memzero(encoded.data(), encoded.size());
  }

  static void OnStored(GObject*, GAsyncResult* result, gpointer tag) {
    KeyKeeper& self = Get();
    GError* error = nullptr;
    const bool stored = secret_password_store_finish(result, &error);
    if (!self.EndCall(tag)) {
      g_clear_error(&error);
      return;
    }
    if (!stored) {
      sodium_memzero(self.new_key_.data(), self.new_key_.size());
      self.FailAll(Describe("the Secret Service did not keep the sealing key", error));
      return;
    }
    self.Keep(self.new_key_);
    sodium_memzero(self.new_key_.data(), self.new_key_.size());
  }

  void Keep(const SealingKey& key) {
    key_ = key;
    sodium_mlock(key_->data(), key_->size());  // best effort: keep it out of swap
    busy_ = false;
    for (Waiter& w : TakeWaiters()) w.done(&*key_, "");
  }

  void FailAll(const std::string& message) {
    busy_ = false;
    for (Waiter& w : TakeWaiters()) w.done(nullptr, message);
  }

  std::vector<Waiter> TakeWaiters() {
    std::vector<Waiter> taken;
    taken.swap(waiters_);
    return taken;
  }

  std::optional<SealingKey> key_;
  SealingKey new_key_{};
  bool busy_ = false;
  std::vector<Waiter> waiters_;
  guint call_ = 0;          // number of the current (or last) Secret Service call
  guint call_seconds_ = 0;  // its time limit
  GCancellable* cancellable_ = nullptr;
  guint timeout_ = 0;
};

}  // namespace

void ProtectSecret(std::string plain, SecretDone done) {
  KeyKeeper::Get().WithKey(true, [plain = std::move(plain), done = std::move(done)](
                                     const SealingKey* key, const std::string& error) mutable {
    TextResult result = key != nullptr ? Seal(plain, *key) : TextResult::Error(error);
    sodium_memzero(plain.data(), plain.size());
    done(std::move(result));
  });
}

void UnprotectSecret(std::string sealed, SecretDone done) {
  // A value without the marker cannot have come from us; no need to ask the keyring.
  if (!std::string_view(sealed).starts_with(kSealedMarker)) {
    done(TextResult::Error("not a sealed value"));
    return;
  }
  KeyKeeper::Get().WithKey(false, [sealed = std::move(sealed), done = std::move(done)](
                                      const SealingKey* key, const std::string& error) {
    done(key != nullptr ? Open(sealed, *key) : TextResult::Error(error));
  });
}

}  // namespace vetrio
