#include "store/rows.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "util/crypto.h"

namespace vetrio::service {

std::optional<int64_t> ParseTodoId(const std::string& id) {
  if (id.empty() || id.size() > 18 || id[0] == '0') return std::nullopt;
  int64_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool Accepts(const ExpectedVersions& expected, int64_t version) {
  return !expected || std::find(expected->begin(), expected->end(), version) != expected->end();
}

int64_t NowOr(int64_t now) {
  if (now != 0) return now;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string NewPictureId() { return RandomHex(16); }

PictureIdsByTodo::PictureIdsByTodo(std::vector<Todo>& todos) : todos_(todos) {
  for (size_t i = 0; i < todos_.size(); ++i) {
    if (auto id = ParseTodoId(todos_[i].id)) index_.emplace(*id, i);
  }
}

void PictureIdsByTodo::Add(int64_t todo_id, std::string picture_id) {
  auto found = index_.find(todo_id);
  if (found != index_.end()) todos_[found->second].image_ids.push_back(std::move(picture_id));
}

}  // namespace vetrio::service
