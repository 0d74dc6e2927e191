// The host's command handler over injectable system services.
#include "commands.h"

#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_args.h"
#include "json_text.h"

namespace vetrio {
namespace {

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
  TextResult value = ReadStringMember(args_json, "value");
  if (!value.ok) {
    responder.reject(std::string(command) + ": " + value.text);
    return;
  }
  service(std::move(value.text), [responder, command](TextResult result) {
    // The page receives a string, so the plain text must be UTF-8; a value
    // that opens to anything else was not made from a page string.
    if (result.ok && !IsValidUtf8(result.text)) {
      result = TextResult::Error("sealed value does not hold text");
    }
    AnswerSecret(responder, command, std::move(result));
  });
}

// {"keep": true} or {"keep": false}, nothing else.
std::optional<bool> ReadKeep(const std::string& args_json) {
  const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (!args.is_object() || args.size() != 1 || !args.contains("keep") || !args["keep"].is_boolean()) {
    return std::nullopt;
  }
  return args["keep"].get<bool>();
}

std::string TrayStateText(bool available, bool keep) {
  return std::string("{\"available\":") + (available ? "true" : "false") + ",\"keep\":" + (keep ? "true" : "false") +
         "}";
}

void RunSetReminders(const std::string& args_json, const Responder& responder, const CommandServices& services) {
  auto parsed = ParseReminders(args_json);
  if (auto* fault = std::get_if<std::string>(&parsed)) {
    responder.reject(std::string(kSetReminders) + ": " + *fault);
    return;
  }
  if (!services.set_reminders || !services.set_reminders(std::move(std::get<std::vector<Reminder>>(parsed)))) {
    responder.reject(std::string(kSetReminders) + ": reminders are unavailable");
    return;
  }
  responder.resolve("{}");
}

void RunTray(const std::string& command, const std::string& args_json, const Responder& responder,
             const CommandServices& services) {
  if (command == kKeepInTray) {
    const std::optional<bool> keep = ReadKeep(args_json);
    if (!keep) {
      responder.reject(std::string(kKeepInTray) + ": the arguments are not {\"keep\": true or false}");
      return;
    }
    if (!services.keep_in_tray || !services.keep_in_tray(*keep)) {
      responder.reject(std::string(kKeepInTray) + ": the tray is unavailable");
      return;
    }
  }
  bool available = false;
  bool keep = false;
  if (!services.tray_state || !services.tray_state(&available, &keep)) {
    responder.reject(command + ": the tray is unavailable");
    return;
  }
  responder.resolve(TrayStateText(available, keep));
}

}  // namespace

CommandHandler MakeCommandHandler(CommandServices services) {
  auto shared = std::make_shared<const CommandServices>(std::move(services));
  return [shared](const std::string& command, const std::string& args_json,
                  const Responder& responder) {
    if (command == kReadClipboard) {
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
    if (command == kTrayState || command == kKeepInTray) {
      RunTray(command, args_json, responder, *shared);
      return true;
    }
    return false;
  };
}

}  // namespace vetrio
