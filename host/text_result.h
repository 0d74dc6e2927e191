// TextResult: a text, or the message that says why there is none.
#ifndef VETRIO_SRC_TEXT_RESULT_H_
#define VETRIO_SRC_TEXT_RESULT_H_

#include <string>
#include <utility>

namespace vetrio {

// The outcome of an operation that yields a text or fails with a message.
struct TextResult {
  bool ok = false;
  std::string text;  // the result when `ok`, otherwise what went wrong

  static TextResult Ok(std::string text) { return {true, std::move(text)}; }
  static TextResult Error(std::string message) { return {false, std::move(message)}; }
};

}  // namespace vetrio

#endif  // VETRIO_SRC_TEXT_RESULT_H_
