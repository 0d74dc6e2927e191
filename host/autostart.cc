// The texts behind 开机时启动, shared by both hosts.
#include "autostart.h"

namespace vetrio {
namespace {

bool HoldsControl(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

bool StartsInTray(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i] == kInTrayOption) return true;
  }
  return false;
}

std::optional<std::string> AutostartExec(std::string_view program) {
  if (program.empty() || program.front() != '/' || HoldsControl(program)) return std::nullopt;
  // Inside the quotes ", `, $ and \ take a backslash; the value's own escapes then double every
  // backslash, and % stands for a field code unless doubled.
  std::string exec = "\"";
  for (const char c : program) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        exec += "\\\\";
        exec += c;
        break;
      case '\\':
        exec += "\\\\\\\\";
        break;
      case '%':
        exec += "%%";
        break;
      default:
        exec += c;
    }
  }
  exec += "\" ";
  exec += kInTrayOption;
  return exec;
}

std::optional<std::string> AutostartEntry(std::string_view program, std::string_view name, std::string_view comment,
                                          std::string_view icon) {
  const std::optional<std::string> exec = AutostartExec(program);
  if (!exec || HoldsControl(name) || HoldsControl(comment) || HoldsControl(icon)) return std::nullopt;
  std::string entry = "[Desktop Entry]\nType=Application\nName=";
  entry.append(name);
  entry += "\nComment=";
  entry.append(comment);
  entry += "\nExec=" + *exec + "\nIcon=";
  entry.append(icon);
  entry += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return entry;
}

std::optional<std::string> RunKeyCommand(std::string_view program) {
  if (program.empty() || program.find('"') != std::string_view::npos || HoldsControl(program)) return std::nullopt;
  std::string command = "\"";
  command.append(program);
  command += "\" ";
  command += kInTrayOption;
  return command;
}

}  // namespace vetrio
