// Starting the client when the user logs in, in the platform-free part: the option that
// starts it in the tray, and the texts the two platforms keep for the choice (an XDG
// autostart entry, a value under the registry's Run key).
#ifndef VETRIO_SRC_AUTOSTART_H_
#define VETRIO_SRC_AUTOSTART_H_

#include <optional>
#include <string>
#include <string_view>

namespace vetrio {

// The one option the host reads: started at login, it opens with its window hidden in the tray
// (and shows the window when there is no tray to hide it in).
inline constexpr std::string_view kInTrayOption = "--in-tray";

// Whether `argv` (argc entries, argv[0] the program) holds kInTrayOption. Other arguments are
// left alone, as before.
bool StartsInTray(int argc, const char* const* argv);

// The Exec value of a desktop entry that runs `program` with kInTrayOption: the path quoted and
// escaped by the desktop entry rules (a field code's % doubled). Nothing for a path that is
// empty, not absolute, or holds a control character, which the entry cannot carry.
std::optional<std::string> AutostartExec(std::string_view program);

// The whole autostart entry for `program` (see AutostartExec), named `name` with `comment`
// and `icon`; nothing when the path cannot be carried.
std::optional<std::string> AutostartEntry(std::string_view program, std::string_view name, std::string_view comment,
                                          std::string_view icon);

// The command line kept under the Run key for `program` (a Windows path, UTF-8): the path
// quoted, then kInTrayOption. Nothing for a path that is empty or holds a quote or a control
// character.
std::optional<std::string> RunKeyCommand(std::string_view program);

}  // namespace vetrio

#endif  // VETRIO_SRC_AUTOSTART_H_
