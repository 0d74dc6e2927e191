// What a Windows toast for a reminder says and what its buttons hand back, without
// platform code (tested on any platform): the toast's XML, the strict reader of the
// arguments an activation carries, and the PNG the app's registration points to.
#ifndef VETRIO_SRC_WINDOWS_TOAST_CONTENT_H_
#define VETRIO_SRC_WINDOWS_TOAST_CONTENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vetrio {

// What a click on a toast asks for.
enum class ToastAction {
  kOpen,      // the body of a missed batch's toast: the window (no item)
  kShow,      // the body of a reminder's toast: the window and the item
  kComplete,  // 完成
  kSnooze,    // 10分钟后再提醒
};

struct ToastChoice {
  ToastAction action;
  std::string id;  // the item's id; empty for kOpen
  bool operator==(const ToastChoice&) const = default;
};

// The arguments a toast's body or button carries: "<action>:<id>" ("open:" for a batch).
std::string ToastArguments(ToastAction action, std::string_view id);

// Reads arguments as ToastArguments writes them: a known action, then ":", then a non-empty
// id for every action but kOpen (which has none). Anything else gives nothing.
std::optional<ToastChoice> ParseToastArguments(std::string_view arguments);

// The toast's XML (UTF-8): `title` and `body` as its two lines of text, every text and
// attribute escaped. With an `id`, the body's click shows the item and two buttons, 完成 and
// 10分钟后再提醒, act on it, and the toast stays until acted on (scenario "reminder"); without
// one (a missed batch) a click opens the window and there are no buttons.
std::string ToastXml(std::string_view title, std::string_view body, std::string_view id);

// `text` with &, <, >, " and ' written as XML entities.
std::string XmlEscaped(std::string_view text);

// A PNG file of `size` x `size` RGBA pixels (rows top to bottom), stored without compression;
// empty when `rgba` does not hold 4 * size * size bytes.
std::string PngOfRgba(const std::vector<std::uint8_t>& rgba, int size);

}  // namespace vetrio

#endif  // VETRIO_SRC_WINDOWS_TOAST_CONTENT_H_
