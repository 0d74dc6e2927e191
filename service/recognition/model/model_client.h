// Recognition with a language model: one OpenAI-compatible chat completions call
// ({baseUrl}/chat/completions, bearer key) that turns a sentence and pictures into items.
//
// The call never throws and never logs: it gives items, or a short reason for the log and
// the answer, and the caller falls back to the offline parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recognition/recognition.h"
#include "util/result.h"

namespace vetrio::service {

// Where and how to call a model. Complete when all three are set.
struct ModelEndpoint {
  std::string base_url;  // http:// or https://, with or without a trailing "/"
  std::string model;
  std::string key;
  bool Complete() const { return !base_url.empty() && !model.empty() && !key.empty(); }
};

struct ModelLimits {
  int64_t connect_ms = 10'000;         // to open the connection, per attempt
  int64_t attempt_ms = 30'000;         // one attempt, from connect to the last byte (--model-timeout)
  int64_t total_ms = 90'000;           // every attempt and wait together, at least one attempt's
                                       // limit (the client waits 180 s)
  int retries = 2;                     // after the first attempt, only on 429 and 5xx
  int64_t backoff_ms = 500;            // the first wait; doubled at each retry
  int64_t max_retry_after_ms = 10'000; // a 429's Retry-After is honoured up to this
  // May the endpoint be on a loopback, private or link-local address? The connection is
  // refused otherwise, whatever name led to it.
  bool allow_private = false;
};

// A picture of the capture, sent to the model as a data: URL.
struct ModelPicture {
  std::string_view mime;
  std::string_view bytes;
};

// Asks the model. `text` may be empty when there are pictures. Gives at least one item, each
// with its content, or a kUnavailable Failure whose log_note is the short reason for the log
// and the answer ("timeout", "http 500", ...) and whose message is ModelFailureNotice(reason).
Result<std::vector<RecognizedItem>> RecognizeWithModel(const ModelEndpoint& endpoint, std::string_view text,
                               const std::vector<ModelPicture>& pictures, const RecognitionClock& clock,
                               const ModelLimits& limits);

// The request body sent to the model (for tests and for RecognizeWithModel). Its prompt gives
// the clock, the rule for a date without a time (23:59) and China's public holidays from a
// month before the clock to three months after it.
std::string ModelRequestBody(const std::string& model, std::string_view text,
                             const std::vector<ModelPicture>& pictures, const RecognitionClock& clock);

// Reads the model's answer (the chat completions response body) into items. Each field is
// checked on its own: a bad field is dropped, an item without content is dropped. A time
// given as a date alone ("2026-05-01") is due at 23:59 that day, the offline parser's rule,
// whatever milliseconds the model gave beside it. A repetition rule ("repeat") is kept in
// CheckRepeat's normal form (domain/repeat.h) when it passes that check and the item has a
// time, its first occurrence; else it is dropped. nullopt, with `reason` set, when the
// answer holds no usable item.
std::optional<std::vector<RecognizedItem>> ReadModelAnswer(std::string_view body, std::string_view text,
                                                           size_t picture_count, const RecognitionClock& clock,
                                                           std::string* reason);

// What the user is told, in Chinese, when the model could not be used for `reason`.
std::string ModelFailureNotice(const std::string& reason);

// True for an IANA zone name this machine knows ("Asia/Shanghai"), and for "" (the machine's own).
bool KnownTimeZone(const std::string& zone);

// True for addresses a model endpoint of an account may not reach unless allowed: loopback,
// private (10/8, 172.16/12, 192.168/16, fc00::/7), link-local, carrier-grade NAT, unspecified,
// multicast and reserved ranges, IPv4 in IPv6 included. `address` is numeric.
bool PrivateAddress(const std::string& address);

// Bytes as standard base64 with padding.
std::string Base64(std::string_view bytes);

}  // namespace vetrio::service
