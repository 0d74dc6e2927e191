// The command handler wired to this platform's clipboard, secret protection,
// reminders and tray.
#include "clipboard.h"
#include "commands.h"
#include "desktop.h"
#include "secrets.h"

namespace vetrio {
namespace {

// Borrowed, never deleted here. The services below read it on each call instead of capturing it,
// so a handler made before the desktop exists starts working once one is set and reports failure
// again after it is cleared.
Desktop* current_desktop = nullptr;

}  // namespace

Desktop* CurrentDesktop() { return current_desktop; }
void SetCurrentDesktop(Desktop* desktop) { current_desktop = desktop; }

CommandHandler MakeCommandHandler() {
  CommandServices services;
  services.read_clipboard = ReadClipboardText;
  services.protect_secret = ProtectSecret;
  services.unprotect_secret = UnprotectSecret;
  services.set_reminders = [](std::vector<Reminder> list) {
    if (current_desktop == nullptr) return false;
    current_desktop->SetReminders(std::move(list));
    return true;
  };
  // Fills `state` only when there is a desktop; on false the caller's struct stays untouched.
  services.tray_state = [](TrayState* state) {
    if (current_desktop == nullptr) return false;
    state->available = current_desktop->TrayAvailable();
    state->keep = current_desktop->KeepInTray();
    state->start_at_login = current_desktop->StartsAtLogin();
    return true;
  };
  services.keep_in_tray = [](bool keep) {
    if (current_desktop == nullptr) return false;
    current_desktop->SetKeepInTray(keep);
    return true;
  };
  services.start_at_login = [](bool start) {
    return current_desktop == nullptr ? std::string("starting at login is unavailable here")
                                      : current_desktop->SetStartAtLogin(start);
  };
  // True means only that a desktop was there to take the text: OfferClip returns nothing, so a
  // closed capture box gives the page the same answer.
  services.quick_offer = [](std::string text) {
    if (current_desktop == nullptr) return false;
    current_desktop->OfferClip(text);
    return true;
  };
  return MakeCommandHandler(std::move(services));
}

}  // namespace vetrio
