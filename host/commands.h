// The host's command handler: the commands the page may call through the bridge.
#ifndef VETRIO_SRC_COMMANDS_H_
#define VETRIO_SRC_COMMANDS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <vector>

#include "host_api.h"
#include "reminders.h"
#include "secrets.h"

namespace vetrio {

inline constexpr std::string_view kReadClipboard = "read_clipboard";
inline constexpr std::string_view kProtectSecret = "protect_secret";
inline constexpr std::string_view kUnprotectSecret = "unprotect_secret";
inline constexpr std::string_view kSetReminders = "set_reminders";
inline constexpr std::string_view kTrayState = "tray_state";
inline constexpr std::string_view kKeepInTray = "keep_in_tray";
inline constexpr std::string_view kStartAtLogin = "start_at_login";
inline constexpr std::string_view kQuickOffer = "quick_offer";

// The longest clipboard text quick_offer takes, in bytes (the page offers at most 4000 UTF-16
// units, at most 12000 bytes of UTF-8).
inline constexpr std::size_t kQuickOfferMaxBytes = 12'000;

// What tray_state answers.
struct TrayState {
  bool available = false;       // a tray shows the client's item
  bool keep = false;            // closing the window keeps the client there
  bool start_at_login = false;  // the client starts when the user logs in
};

// The system services behind the commands, with the contracts of clipboard.h
// and secrets.h. Tests pass fakes.
struct CommandServices {
  std::function<void(std::function<void(std::string text)> done)> read_clipboard;
  std::function<void(std::string plain, SecretDone done)> protect_secret;
  std::function<void(std::string sealed, SecretDone done)> unprotect_secret;
  // The reminder schedule and the tray (desktop.h); false when the desktop side is not there.
  std::function<bool(std::vector<Reminder> list)> set_reminders;
  std::function<bool(TrayState* state)> tray_state;
  std::function<bool(bool keep)> keep_in_tray;
  // "" when the choice was kept, else the fault; unset where the desktop side is not there.
  std::function<std::string(bool start)> start_at_login;
  std::function<bool(std::string text)> quick_offer;
};

// Returns the handler that takes exactly these calls (names compared byte for
// byte, so case and blanks matter) and leaves every other:
//   read_clipboard    ignores its arguments; resolves to the clipboard's text,
//                     "" on every problem; never rejects.
//   protect_secret    {"value": text}; resolves to the protected text, rejects
//                     when the arguments are wrong or protection is unavailable.
//   unprotect_secret  {"value": text}; resolves to the plain text, rejects when
//                     the arguments are wrong or the value cannot be turned back.
//   set_reminders     {"reminders": [...]} as ParseReminders reads it; replaces the host's
//                     schedule and resolves to "{}", rejects with the fault.
//   tray_state        ignores its arguments; resolves to {"available": bool, "keep": bool,
//                     "startAtLogin": bool}: whether a tray shows the client's item, whether
//                     closing the window keeps the client there, and whether it starts at login.
//   keep_in_tray      {"keep": bool}; sets the second, resolves to the state as tray_state.
//   start_at_login    {"start": bool}; sets the third, resolves to the state as tray_state,
//                     rejects with the fault when the choice could not be kept.
//   quick_offer       {"text": text} of 1 to kQuickOfferMaxBytes bytes; shows it as the clipboard's
//                     offer in the capture box while that is open, resolves to "{}".
// Answers come through the call's responder, possibly after the handler returned.
CommandHandler MakeCommandHandler(CommandServices services);

// The same handler over this platform's clipboard and secret protection
// (commands_system.cc).
CommandHandler MakeCommandHandler();

}  // namespace vetrio

#endif  // VETRIO_SRC_COMMANDS_H_
