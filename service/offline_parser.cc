// The offline parser. For now: one item per clause, no times read.
#include "recognition.h"

#include "text.h"

namespace vetrio::service {

std::vector<RecognizedItem> ParseOffline(std::string_view text, const RecognitionClock&) {
  std::vector<RecognizedItem> items;
  std::string source = Trim(text);
  for (std::string& piece : SplitSentence(source)) {
    RecognizedItem item;
    item.content = std::move(piece);
    item.source_text = source;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vetrio::service
