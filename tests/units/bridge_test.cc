// Bridge rules: which page calls reach the command handler, and how every
// call is answered.
#include "bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vetrio {
namespace {

// Checks the bridge from outside, through what its handler saw and which answer came back. Call
// builds a fresh bridge for one page call, dispatches it and returns an Outcome, so no state
// passes from one case to the next. GoodCall supplies a call that passes the rules, and tests
// change a field of it to see which rule answers. Key, window label, page origin and command grant
// are tested first, then argument size, then commands that no handler takes. The last tests ask
// the key, origin and label helpers directly.
constexpr std::string_view kKey = "0123456789abcdefghij";
constexpr std::string_view kOrigin = "vetrio://localhost";
constexpr std::string_view kPage = "vetrio://localhost/index.html";

// The grants of the manifest this program is built with.
std::span<const Permission> Grants() { return AppManifest().permissions; }

struct Outcome {
  std::vector<std::string> handled;  // commands the handler saw
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
  // Counted apart from the two texts because a second answer of the same kind would merely
  // overwrite the first and go unseen.
  int answers = 0;
};

// A bridge whose handler takes "read_clipboard" and answers "text:<args>".
Outcome Call(const PageCall& call) {
  // Must be declared before the bridge and outlive Dispatch, because the handler and both
  // responder callbacks write to it by reference. An answer given after Call returns would write
  // to a dead object.
  Outcome outcome;
  const Bridge bridge(std::string(kKey), std::string(kOrigin), Grants(),
                      [&](const std::string& command, const std::string& args, const Responder& responder) {
                        // Recorded before the handler decides, so a command it declines still
                        // shows that the permission check let it through.
                        outcome.handled.push_back(command);
                        // Returning false leaves the responder untouched, so the bridge itself has
                        // to reject the call.
                        if (command != "read_clipboard") return false;
                        responder.resolve("text:" + args);
                        return true;
                      });
  bridge.Dispatch(call, Responder{
                            .resolve = [&](std::string text) { outcome.resolved = text, ++outcome.answers; },
                            .reject = [&](std::string text) { outcome.rejected = text, ++outcome.answers; },
                        });
  return outcome;
}

PageCall GoodCall() {
  return PageCall{.call_key = kKey, .window_label = "main", .page_url = kPage,
                  .command = "read_clipboard", .args_json = "{}"};
}

TEST(BridgeTest, PassesAPermittedCallToTheHandler) {
  const Outcome outcome = Call(GoodCall());
  EXPECT_EQ(outcome.handled, std::vector<std::string>{"read_clipboard"});
  EXPECT_EQ(outcome.resolved, "text:{}");
  EXPECT_EQ(outcome.answers, 1);
}

TEST(BridgeTest, PassesTheArgumentsAsTheyCame) {
  PageCall call = GoodCall();
  call.args_json = R"({"value":"x"})";
  EXPECT_EQ(Call(call).resolved, R"(text:{"value":"x"})");
  call.args_json = "";  // a call without arguments
  // The handler only puts "text:" in front of what it receives, so this result shows that the
  // bridge turns empty arguments into an empty JSON object.
  EXPECT_EQ(Call(call).resolved, "text:{}");
}

// Each row spoils one field of an otherwise good call, so the message names the rule that refused
// it. The wrong key has the right length and differs only in its last character. The ".evil",
// "@evil" and ":1" pages all begin with the permitted origin, so a prefix comparison would let
// them in. The NUL row passes its length, 15, because a plain literal would end after the 14
// letters of the name.
TEST(BridgeTest, RefusesWithoutReachingTheHandler) {
  const struct {
    const char* why;
    PageCall call;
    std::string_view message;
  } kCases[] = {
      {"missing key", {"", "main", kPage, "read_clipboard", "{}"}, "wrong call key"},
      {"wrong key", {"0123456789abcdefghiX", "main", kPage, "read_clipboard", "{}"}, "wrong call key"},
      {"key prefix", {"0123456789", "main", kPage, "read_clipboard", "{}"}, "wrong call key"},
      {"key too long", {"0123456789abcdefghij0", "main", kPage, "read_clipboard", "{}"}, "wrong call key"},
      {"other window", {kKey, "other", kPage, "read_clipboard", "{}"}, "window not permitted"},
      {"window label case", {kKey, "Main", kPage, "read_clipboard", "{}"}, "window not permitted"},
      {"remote page", {kKey, "main", "https://example.com/", "read_clipboard", "{}"}, "origin"},
      {"other host, same scheme", {kKey, "main", "vetrio://localhost.evil/", "read_clipboard", "{}"}, "origin"},
      {"user info", {kKey, "main", "vetrio://localhost@evil/", "read_clipboard", "{}"}, "origin"},
      {"other port", {kKey, "main", "vetrio://localhost:1/index.html", "read_clipboard", "{}"}, "origin"},
      {"no page yet", {kKey, "main", "", "read_clipboard", "{}"}, "origin"},
      {"about:blank", {kKey, "main", "about:blank", "read_clipboard", "{}"}, "origin"},
      {"not granted", {kKey, "main", kPage, "open_file", "{}"}, "command not permitted"},
      {"name case", {kKey, "main", kPage, "Read_clipboard", "{}"}, "command not permitted"},
      {"trailing blank", {kKey, "main", kPage, "read_clipboard ", "{}"}, "command not permitted"},
      {"leading blank", {kKey, "main", kPage, " read_clipboard", "{}"}, "command not permitted"},
      {"trailing NUL", {kKey, "main", kPage, std::string_view("read_clipboard\0", 15), "{}"},
       "command not permitted"},
      {"empty name", {kKey, "main", kPage, "", "{}"}, "command not permitted"},
  };
  for (const auto& c : kCases) {
    const Outcome outcome = Call(c.call);
    EXPECT_TRUE(outcome.handled.empty()) << c.why;
    // Stops the test here if there was no rejection, since the next line dereferences it.
    ASSERT_TRUE(outcome.rejected) << c.why;
    EXPECT_NE(outcome.rejected->find(c.message), std::string::npos) << c.why << ": " << *outcome.rejected;
    EXPECT_EQ(outcome.answers, 1) << c.why;
  }
}

TEST(BridgeTest, RefusesArgumentsLongerThanTheLimit) {
  // {"value":"…"} of exactly `bytes` bytes, its text in characters of `width` bytes.
  const auto args = [](std::size_t bytes, std::string_view character) {
    // This opening is 10 bytes and the closing quote and brace take 2, so `bytes` must be at least
    // 12 or the unsigned padding length below wraps. For 20 bytes of a 3-byte character, the loop
    // stops at 16 and two "a" fill the gap: 16 + 2 + 2 = 20.
    std::string text = R"({"value":")";
    while (text.size() + character.size() + 2 <= bytes) text += character;
    text.append(bytes - 2 - text.size(), 'a');
    return text + "\"}";
  };
  const struct {
    std::size_t bytes;
    std::string_view character;
    bool refused;
  } kCases[] = {
      {kMaxArgsBytes, "a", false},
      {kMaxArgsBytes, "理", false},
      {kMaxArgsBytes + 1, "a", true},
      {kMaxArgsBytes + 1, "理", true},  // bytes count, not characters
      {16 << 20, "a", true},
  };
  for (const auto& c : kCases) {
    const std::string text = args(c.bytes, c.character);
    // A builder that was one byte off would test the wrong side of the limit.
    ASSERT_EQ(text.size(), c.bytes);
    PageCall call = GoodCall();
    call.args_json = text;
    const Outcome outcome = Call(call);
    EXPECT_EQ(outcome.answers, 1);
    if (c.refused) {
      EXPECT_TRUE(outcome.handled.empty()) << c.bytes;
      EXPECT_EQ(outcome.rejected, kArgsTooLong) << c.bytes;
    } else {
      // Comparing the whole text also shows that arguments at the limit arrive uncut.
      EXPECT_EQ(outcome.resolved, "text:" + text) << c.bytes;
    }
  }
  // A wrong key is told as such, whatever the arguments.
  PageCall call = GoodCall();
  // One byte over the limit, so both rules apply and the message shows that the key is checked
  // before the length.
  const std::string large(kMaxArgsBytes + 1, ' ');
  call.call_key = "wrong";
  call.args_json = large;
  EXPECT_NE(Call(call).rejected->find("wrong call key"), std::string::npos);
}

TEST(BridgeTest, RejectsAPermittedCommandNobodyHandles) {
  PageCall call = GoodCall();
  call.command = "protect_secret";  // granted by the manifest; this handler leaves it
  const Outcome outcome = Call(call);
  // Unlike a refused command, this one reaches the handler and is rejected only after the handler
  // declines it.
  EXPECT_EQ(outcome.handled, std::vector<std::string>{"protect_secret"});
  EXPECT_EQ(outcome.rejected, "unknown command: protect_secret");
  EXPECT_EQ(outcome.answers, 1);
}

TEST(BridgeTest, RejectsWhenThereIsNoHandler) {
  const Bridge bridge(std::string(kKey), std::string(kOrigin), Grants(), nullptr);
  std::optional<std::string> rejected;
  // With a null handler the bridge must reject with the same text as for a declined command, and
  // must not resolve.
  bridge.Dispatch(GoodCall(), Responder{.resolve = [](std::string) { FAIL(); },
                                        .reject = [&](std::string text) { rejected = text; }});
  EXPECT_EQ(rejected, "unknown command: read_clipboard");
}

TEST(BridgeTest, TheManifestGrantsExactlyTheHostCommandsToMain) {
  for (const char* command : {"read_clipboard", "protect_secret", "unprotect_secret"}) {
    PageCall call = GoodCall();
    call.command = command;
    const Bridge bridge(std::string(kKey), std::string(kOrigin), Grants(), nullptr);
    // Refusal applies the rules without dispatching, so the null handler plays no part. An empty
    // result means the call is permitted.
    EXPECT_FALSE(bridge.Refusal(call)) << command;
  }
}

// Plain equality would accept this pair, so an empty key needs its own check.
TEST(BridgeTest, AnEmptyKeyNeverMatches) {
  const Bridge bridge("", std::string(kOrigin), Grants(), nullptr);
  EXPECT_FALSE(bridge.IsCallKey(""));
}

// The origin runs from the scheme up to the first slash or question mark after "://", and a port
// stays part of it. Without "://", or with no scheme before it, the result is empty.
TEST(BridgeTest, OriginOf) {
  const struct {
    std::string_view url;
    std::string_view origin;
  } kCases[] = {
      {"vetrio://localhost/index.html?v=3#top", "vetrio://localhost"},
      {"vetrio://localhost", "vetrio://localhost"},
      {"vetrio://localhost?x", "vetrio://localhost"},
      {"http://127.0.0.1:8787/api", "http://127.0.0.1:8787"},
      {"about:blank", ""},
      {"://nothing", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(OriginOf(c.url), c.origin) << c.url;
}

// A star stands for any run of characters, letter case counts, and the pattern must cover the
// whole label: "m*n" takes "main" but not "mainx".
TEST(BridgeTest, LabelMatches) {
  const struct {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  } kCases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "Main", false},
      {"main", "", false},      {"*", "anything", true},  {"m*n", "main", true},
      {"m*n", "mainx", false},  {"*n", "main", true},     {"ma*", "m", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(LabelMatches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
}

}  // namespace
}  // namespace vetrio
