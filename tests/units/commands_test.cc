// The command handler over fake system services.
#include "commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vetrio {
namespace {

// Records what reached the fake services and keeps their callbacks, so a test
// can answer later, as the GTK clipboard and keyring do.
struct FakeServices {
  std::vector<std::function<void(std::string)>> clipboard_reads;
  std::vector<std::pair<std::string, SecretDone>> protects;
  std::vector<std::pair<std::string, SecretDone>> unprotects;

  CommandServices Services() {
    return {
        [this](std::function<void(std::string)> done) { clipboard_reads.push_back(std::move(done)); },
        [this](std::string plain, SecretDone done) { protects.emplace_back(plain, std::move(done)); },
        [this](std::string sealed, SecretDone done) { unprotects.emplace_back(sealed, std::move(done)); },
        {}, {}, {}, {}, {},
    };
  }
  std::size_t calls() const { return clipboard_reads.size() + protects.size() + unprotects.size(); }
};

// Collects the answers given through one responder.
struct Answers {
  std::vector<std::string> resolved;
  std::vector<std::string> rejected;
  Responder responder() {
    return {[this](std::string t) { resolved.push_back(std::move(t)); },
            [this](std::string m) { rejected.push_back(std::move(m)); }};
  }
  std::size_t count() const { return resolved.size() + rejected.size(); }
};

TEST(CommandsTest, TakesOnlyTheExactNames) {
  const std::string left[] = {
      "READ_CLIPBOARD", "Read_clipboard", "read_clipboard ", " read_clipboard", "read_clipboar",
      "read_clipboardx", std::string("read_clipboard\0", 15), "read-clipboard", "",
      "Protect_secret", "protect_secret ", "protect_secrets", "unprotect_Secret",
      "unprotect_secret\n", "secret"};
  FakeServices fake;
  const CommandHandler handler = MakeCommandHandler(fake.Services());
  for (const std::string& name : left) {
    Answers answers;
    EXPECT_FALSE(handler(name, "{}", answers.responder())) << testing::PrintToString(name);
    EXPECT_EQ(answers.count(), 0u) << "a call it leaves is not answered: " << name;
  }
  EXPECT_EQ(fake.calls(), 0u);

  for (const std::string_view name : {kReadClipboard, kProtectSecret, kUnprotectSecret}) {
    Answers answers;
    EXPECT_TRUE(handler(std::string(name), R"({"value":"v"})", answers.responder())) << name;
  }
  EXPECT_EQ(fake.calls(), 3u);
}

TEST(CommandsTest, ReadClipboardIgnoresArgumentsAndAnswersWhenTheReadEnds) {
  FakeServices fake;
  const CommandHandler handler = MakeCommandHandler(fake.Services());
  const std::string args[] = {"{}", R"({"value":1})", "not json", ""};
  for (const std::string& a : args) {
    Answers answers;
    ASSERT_TRUE(handler("read_clipboard", a, answers.responder())) << a;
    EXPECT_EQ(answers.count(), 0u) << "answered before the read ended";
    fake.clipboard_reads.back()("");
    EXPECT_EQ(answers.resolved, std::vector<std::string>{""}) << a;
    EXPECT_TRUE(answers.rejected.empty()) << a;
  }
  Answers answers;
  handler("read_clipboard", "{}", answers.responder());
  fake.clipboard_reads.back()("理迅\r\n😀");
  EXPECT_EQ(answers.resolved, std::vector<std::string>{"理迅\r\n😀"});
}

TEST(CommandsTest, SecretCommandsPassTheUnescapedValueAndTheAnswerBack) {
  FakeServices fake;
  const CommandHandler handler = MakeCommandHandler(fake.Services());

  Answers protect;
  handler("protect_secret", R"({"value":"t\u00f6k\"en\ud83d\ude00"})", protect.responder());
  ASSERT_EQ(fake.protects.size(), 1u);
  EXPECT_EQ(fake.protects[0].first, "t\xC3\xB6k\"en\xF0\x9F\x98\x80");
  EXPECT_EQ(protect.count(), 0u);
  fake.protects[0].second(TextResult::Ok("vetrio-sealed:AAAA"));
  EXPECT_EQ(protect.resolved, std::vector<std::string>{"vetrio-sealed:AAAA"});

  Answers unprotect;
  handler("unprotect_secret", R"({"value":"vetrio-sealed:AAAA"})", unprotect.responder());
  ASSERT_EQ(fake.unprotects.size(), 1u);
  EXPECT_EQ(fake.unprotects[0].first, "vetrio-sealed:AAAA");
  fake.unprotects[0].second(TextResult::Ok("token"));
  EXPECT_EQ(unprotect.resolved, std::vector<std::string>{"token"});
  EXPECT_TRUE(unprotect.rejected.empty());
}

TEST(CommandsTest, SecretCommandsRejectWithTheReason) {
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    std::optional<TextResult> service_answer;  // nothing: the service must not be called
    std::string message;
  };
  const Case cases[] = {
      {"no value", "protect_secret", "{}", std::nullopt,
       "protect_secret: arguments lack the string \"value\""},
      {"value not a string", "unprotect_secret", R"({"value":42})", std::nullopt,
       "unprotect_secret: \"value\" must be a string"},
      {"malformed JSON", "protect_secret", R"({"value":"x)", std::nullopt,
       "protect_secret: arguments are not valid JSON: unterminated string at byte 11"},
      {"lone surrogate", "protect_secret", R"({"value":"\udc00"})", std::nullopt,
       "protect_secret: arguments are not valid JSON: unpaired surrogate in a string at byte 16"},
      {"no Secret Service", "protect_secret", R"({"value":"x"})",
       TextResult::Error("no Secret Service answered"), "protect_secret: no Secret Service answered"},
      {"cannot be turned back", "unprotect_secret", R"({"value":"vetrio-sealed:AAAA"})",
       TextResult::Error("sealed value does not open with this user's key"),
       "unprotect_secret: sealed value does not open with this user's key"},
      {"opens to bytes that are not text", "unprotect_secret", R"({"value":"vetrio-sealed:AAAA"})",
       TextResult::Ok("\xFF"), "unprotect_secret: sealed value does not hold text"},
  };
  for (const Case& c : cases) {
    FakeServices fake;
    const CommandHandler handler = MakeCommandHandler(fake.Services());
    Answers answers;
    EXPECT_TRUE(handler(c.command, c.args, answers.responder())) << c.name;
    if (c.service_answer) {
      ASSERT_EQ(fake.calls(), 1u) << c.name;
      auto& done = c.command == "protect_secret" ? fake.protects[0].second : fake.unprotects[0].second;
      done(*c.service_answer);
    } else {
      EXPECT_EQ(fake.calls(), 0u) << c.name;
    }
    EXPECT_TRUE(answers.resolved.empty()) << c.name;
    EXPECT_EQ(answers.rejected, std::vector<std::string>{c.message}) << c.name;
  }
}

// The reminder, tray, start-at-login and capture-box commands: each reaches the desktop only
// with good arguments, the tray's state comes back as JSON, a choice that could not be kept is
// a rejection with its reason, and without a desktop (before the shell made one) each rejects.
TEST(CommandsTest, DesktopCommandsReachTheDesktopOnlyWithGoodArguments) {
  std::vector<std::vector<Reminder>> lists;
  std::vector<std::string> offers;
  TrayState tray{true, true, false};
  std::string autostart_fault;
  CommandServices services;
  services.set_reminders = [&](std::vector<Reminder> list) { lists.push_back(std::move(list)); return true; };
  services.tray_state = [&](TrayState* state) { *state = tray; return true; };
  services.keep_in_tray = [&](bool value) { tray.keep = value; return true; };
  services.start_at_login = [&](bool value) {
    if (autostart_fault.empty()) tray.start_at_login = value;
    return autostart_fault;
  };
  services.quick_offer = [&](std::string text) { offers.push_back(std::move(text)); return true; };
  const CommandHandler handler = MakeCommandHandler(std::move(services));
  const auto call = [&](std::string_view command, const std::string& args) {
    Answers answers;
    EXPECT_TRUE(handler(std::string(command), args, answers.responder()));
    EXPECT_EQ(answers.count(), 1u);
    return answers.resolved.empty() ? "rejected: " + answers.rejected[0] : answers.resolved[0];
  };
  EXPECT_EQ(call(kSetReminders, R"({"reminders":[{"id":"a","at":1774744200000,"title":"t","body":""}]})"), "{}");
  EXPECT_EQ(call(kSetReminders, R"({"reminders":[{"id":"a","at":1,"title":"t","body":""}]})"),
            "rejected: set_reminders: reminder 0: at is out of range");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0][0].id, "a");
  EXPECT_EQ(call(kTrayState, "{}"), R"({"available":true,"keep":true,"startAtLogin":false})");
  EXPECT_EQ(call(kKeepInTray, R"({"keep":false})"), R"({"available":true,"keep":false,"startAtLogin":false})");
  EXPECT_FALSE(tray.keep);
  EXPECT_EQ(call(kStartAtLogin, R"({"start":true})"), R"({"available":true,"keep":false,"startAtLogin":true})");
  autostart_fault = "the autostart entry could not be written: No space left on device";
  EXPECT_EQ(call(kStartAtLogin, R"({"start":false})"),
            "rejected: start_at_login: the autostart entry could not be written: No space left on device");
  EXPECT_TRUE(tray.start_at_login);
  for (const std::string bad : {"{}", R"({"keep":1})", R"({"keep":true,"x":1})", "[true]", "nope"}) {
    EXPECT_EQ(call(kKeepInTray, bad), "rejected: keep_in_tray: the arguments are not {\"keep\": true or false}");
  }
  for (const std::string bad : {"{}", R"({"keep":true})", R"({"start":"yes"})", R"({"start":true,"x":1})"}) {
    EXPECT_EQ(call(kStartAtLogin, bad), "rejected: start_at_login: the arguments are not {\"start\": true or false}");
  }

  EXPECT_EQ(call(kQuickOffer, R"({"text":"明天下午三点开会\n带上资料"})"), "{}");
  EXPECT_EQ(offers, std::vector<std::string>{"明天下午三点开会\n带上资料"});
  for (const std::string bad : {"{}", R"({"text":3})", R"({"text":"a","x":1})", "[\"a\"]"}) {
    EXPECT_EQ(call(kQuickOffer, bad), "rejected: quick_offer: the arguments are not {\"text\": text}");
  }
  const std::string empty_or_long = "rejected: quick_offer: the text is empty or longer than 12000 bytes";
  EXPECT_EQ(call(kQuickOffer, R"({"text":""})"), empty_or_long);
  EXPECT_EQ(call(kQuickOffer, R"({"text":")" + std::string(kQuickOfferMaxBytes + 1, 'a') + R"("})"), empty_or_long);
  EXPECT_EQ(call(kQuickOffer, R"({"text":")" + std::string(kQuickOfferMaxBytes, 'a') + R"("})"), "{}");
  EXPECT_EQ(offers.size(), 2u);

  const CommandHandler without = MakeCommandHandler(CommandServices{});
  Answers answers;
  EXPECT_TRUE(without(std::string(kSetReminders), R"({"reminders":[]})", answers.responder()));
  EXPECT_TRUE(without(std::string(kTrayState), "{}", answers.responder()));
  EXPECT_TRUE(without(std::string(kStartAtLogin), R"({"start":true})", answers.responder()));
  EXPECT_TRUE(without(std::string(kQuickOffer), R"({"text":"a"})", answers.responder()));
  EXPECT_EQ(answers.rejected, (std::vector<std::string>{"set_reminders: reminders are unavailable",
                                                         "tray_state: the tray is unavailable",
                                                         "start_at_login: starting at login is unavailable here",
                                                         "quick_offer: there is no capture box"}));
}

}  // namespace
}  // namespace vetrio
