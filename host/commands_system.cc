// The command handler wired to this platform's clipboard, secret protection,
// reminders and tray.
#include "clipboard.h"
#include "commands.h"
#include "desktop.h"
#include "secrets.h"

namespace vetrio {
namespace {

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
  services.tray_state = [](bool* available, bool* keep) {
    if (current_desktop == nullptr) return false;
    *available = current_desktop->TrayAvailable();
    *keep = current_desktop->KeepInTray();
    return true;
  };
  services.keep_in_tray = [](bool keep) {
    if (current_desktop == nullptr) return false;
    current_desktop->SetKeepInTray(keep);
    return true;
  };
  return MakeCommandHandler(std::move(services));
}

}  // namespace vetrio
