// The host's command handler over injectable system services.
#include "commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_args.h"
#include "json_text.h"

namespace vetrio {
namespace {

// The result's text plays two parts: it is the answer when `ok` is set and otherwise the fault,
// which gets the command's name in front so that the message tells which call failed.
void AnswerSecret(const Responder& responder, std::string_view command, TextResult result) {
  if (result.ok) {
    responder.resolve(std::move(result.text));
  } else {
    responder.reject(std::string(command) + ": " + result.text);
  }
}

// Runs a secret command: reads {"value": text} and hands the text to `service`.
void RunSecretCommand(std::string_view command, const std::string& args_json,
                      const Responder& responder,
                      const std::function<void(std::string, SecretDone)>& service) {
  // Wrong arguments are answered here and end the call, so the service runs only with a decoded
  // string and the responder is still used just once.
  TextResult value = ReadStringMember(args_json, "value");
  if (!value.ok) {
    responder.reject(std::string(command) + ": " + value.text);
    return;
  }
  // The service may answer after this function has returned, so the callback holds its own copy of
  // the responder. `command` is copied only as a view: callers must pass text that outlives the
  // answer, as the command constants do.
  service(std::move(value.text), [responder, command](TextResult result) {
    // The page receives a string, so the plain text must be UTF-8; a value
    // that opens to anything else was not made from a page string.
    if (result.ok && !IsValidUtf8(result.text)) {
      result = TextResult::Error("sealed value does not hold text");
    }
    AnswerSecret(responder, command, std::move(result));
  });
}

// {"<name>": true} or {"<name>": false}, nothing else.
std::optional<bool> ReadFlag(const std::string& args_json, const char* name) {
  // With exceptions turned off, malformed text parses to a discarded value, which is no object and
  // so ends in the same nullopt as a wrong shape. The test for the member must come before
  // args[name], because indexing a const object with an absent key is undefined.
  const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (!args.is_object() || args.size() != 1 || !args.contains(name) || !args[name].is_boolean()) {
    return std::nullopt;
  }
  return args[name].get<bool>();
}

// Nothing needs escaping here, because the keys are fixed and the values can only be a bare true
// or false.
std::string TrayStateText(const TrayState& state) {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return std::string("{\"available\":") + flag(state.available) + ",\"keep\":" + flag(state.keep) +
         ",\"startAtLogin\":" + flag(state.start_at_login) + "}";
}

void RunSetReminders(const std::string& args_json, const Responder& responder, const CommandServices& services) {
  auto parsed = ParseReminders(args_json);
  if (auto* fault = std::get_if<std::string>(&parsed)) {
    responder.reject(std::string(kSetReminders) + ": " + *fault);
    return;
  }
  // The unset case is tested first because calling an empty std::function throws; unset and
  // refused give the page the same message.
  if (!services.set_reminders || !services.set_reminders(std::move(std::get<std::vector<Reminder>>(parsed)))) {
    responder.reject(std::string(kSetReminders) + ": reminders are unavailable");
    return;
  }
  responder.resolve("{}");
}

// keep_in_tray and start_at_login change one setting first; all three answer the state.
void RunTray(const std::string& command, const std::string& args_json, const Responder& responder,
             const CommandServices& services) {
  if (command == kKeepInTray) {
    const std::optional<bool> keep = ReadFlag(args_json, "keep");
    if (!keep) {
      responder.reject(std::string(kKeepInTray) + ": the arguments are not {\"keep\": true or false}");
      return;
    }
    if (!services.keep_in_tray || !services.keep_in_tray(*keep)) {
      responder.reject(std::string(kKeepInTray) + ": the tray is unavailable");
      return;
    }
  } else if (command == kStartAtLogin) {
    const std::optional<bool> start = ReadFlag(args_json, "start");
    if (!start) {
      responder.reject(std::string(kStartAtLogin) + ": the arguments are not {\"start\": true or false}");
      return;
    }
    // This service reports by text instead of a bool: an empty string means the choice was kept,
    // and anything else is passed on as the fault.
    const std::string fault =
        services.start_at_login ? services.start_at_login(*start) : "starting at login is unavailable here";
    if (!fault.empty()) {
      responder.reject(std::string(kStartAtLogin) + ": " + fault);
      return;
    }
  }
  // The state is read after the change, so the two setters answer what the service reports now and
  // do not echo their argument.
  TrayState state;
  if (!services.tray_state || !services.tray_state(&state)) {
    responder.reject(command + ": the tray is unavailable");
    return;
  }
  responder.resolve(TrayStateText(state));
}

// {"text": text} with 1 to kQuickOfferMaxBytes bytes of text.
void RunQuickOffer(const std::string& args_json, const Responder& responder, const CommandServices& services) {
  const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (!args.is_object() || args.size() != 1 || !args.contains("text") || !args["text"].is_string()) {
    responder.reject(std::string(kQuickOffer) + ": the arguments are not {\"text\": text}");
    return;
  }
  std::string text = args["text"].get<std::string>();
  if (text.empty() || text.size() > kQuickOfferMaxBytes) {
    responder.reject(std::string(kQuickOffer) + ": the text is empty or longer than " +
                     std::to_string(kQuickOfferMaxBytes) + " bytes");
    return;
  }
  if (!services.quick_offer || !services.quick_offer(std::move(text))) {
    responder.reject(std::string(kQuickOffer) + ": there is no capture box");
    return;
  }
  responder.resolve("{}");
}

}  // namespace

// The services sit behind one shared const pointer, so copies of the returned handler use the same
// set and keep it alive. read_clipboard and the two secret services are called without a test and
// must be set; the others may be left empty. A recognised name returns true even when the call is
// rejected, because a rejection is already an answer.
CommandHandler MakeCommandHandler(CommandServices services) {
  auto shared = std::make_shared<const CommandServices>(std::move(services));
  return [shared](const std::string& command, const std::string& args_json,
                  const Responder& responder) {
    if (command == kReadClipboard) {
      // The responder is captured by value because the text may arrive after the handler has
      // returned, when the reference may no longer be valid.
      shared->read_clipboard([responder](std::string text) { responder.resolve(std::move(text)); });
      return true;
    }
    if (command == kProtectSecret) {
      RunSecretCommand(kProtectSecret, args_json, responder, shared->protect_secret);
      return true;
    }
    if (command == kUnprotectSecret) {
      RunSecretCommand(kUnprotectSecret, args_json, responder, shared->unprotect_secret);
      return true;
    }
    if (command == kSetReminders) {
      RunSetReminders(args_json, responder, *shared);
      return true;
    }
    if (command == kTrayState || command == kKeepInTray || command == kStartAtLogin) {
      RunTray(command, args_json, responder, *shared);
      return true;
    }
    if (command == kQuickOffer) {
      RunQuickOffer(args_json, responder, *shared);
      return true;
    }
    return false;
  };
}

}  // namespace vetrio
