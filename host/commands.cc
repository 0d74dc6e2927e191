// The host's command handler over injectable system services.
#include "commands.h"

#include <memory>
#include <utility>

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
    return false;
  };
}

}  // namespace vetrio
