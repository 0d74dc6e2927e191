// What the two engines share beyond their SQL dialects: the columns an account and an item are
// read in, turning such a row into an Account or a Todo, item ids as text, and giving items their
// picture ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/store.h"

// Macros, so that each engine can write them into its statements at compile time.
#define VETRIO_ACCOUNT_COLUMNS \
  "id, username, username_key, password_hash, display_name, has_ai, ai_base_url, ai_model, ai_key_sealed, " \
  "disabled"
#define VETRIO_TODO_COLUMNS                                                                                  \
  "id, content, time_millis, time_text, location, note, importance, necessity, completed_at, source_text, " \
  "created_at, updated_at, version, repeat_rule, repeat_from, last_completed_at, caldav_uid, caldav_extra, caldav_name"

namespace vetrio::service {

// `Row` reads the columns of one result row by index: Int, Bool, Text, OptInt and OptText.

// An account from a row of VETRIO_ACCOUNT_COLUMNS.
template <typename Row>
Account AccountFromRow(const Row& r) {
  Account a;
  a.id = r.Int(0);
  a.username = r.Text(1);
  a.username_key = r.Text(2);
  a.password_hash = r.Text(3);
  a.display_name = r.Text(4);
  a.has_ai = r.Bool(5);
  a.ai_base_url = r.Text(6);
  a.ai_model = r.Text(7);
  a.ai_key_sealed = r.Text(8);
  a.disabled = r.Bool(9);
  return a;
}

// The account columns with what the account holds, for the operator's list: live items, picture
// bytes (every stored one), sessions and deleted items kept for restoring follow the account's
// columns (AccountUsage).
#define VETRIO_ACCOUNT_USAGE                                                                                  \
  "(SELECT count(*) FROM todos t WHERE t.account_id = accounts.id AND t.deleted_at IS NULL), "             \
  "(SELECT coalesce(sum(length(i.bytes)), 0) FROM images i WHERE i.account_id = accounts.id), "            \
  "(SELECT count(*) FROM sessions s WHERE s.account_id = accounts.id), "                                   \
  "(SELECT count(*) FROM todos t WHERE t.account_id = accounts.id AND t.deleted_at IS NOT NULL)"

// An item, without its pictures, from a row of VETRIO_TODO_COLUMNS.
template <typename Row>
Todo TodoFromRow(const Row& r) {
  Todo t;
  t.id = std::to_string(r.Int(0));
  t.content = r.Text(1);
  t.time_millis = r.OptInt(2);
  t.time_text = r.OptText(3);
  t.location = r.OptText(4);
  t.note = r.OptText(5);
  t.importance = r.Text(6);
  t.necessity = r.Text(7);
  t.completed_at = r.OptInt(8);
  t.source_text = r.OptText(9);
  t.created_at = r.Int(10);
  t.updated_at = r.Int(11);
  t.version = r.Int(12);
  t.repeat = r.OptText(13);
  t.repeat_from = r.OptInt(14);
  t.last_completed_at = r.OptInt(15);
  t.caldav_uid = r.OptText(16);
  t.caldav_extra = r.OptText(17);
  t.caldav_name = r.OptText(18);
  return t;
}

// True when an item at `version` may be written under `expected`.
bool Accepts(const ExpectedVersions& expected, int64_t version);

// `now`, or the system clock's time in milliseconds when it is 0.
int64_t NowOr(int64_t now);

// The row id an item id names: digits without a leading zero, at most 18; nullopt for anything
// else, so that no text from a request reaches a statement as an id.
std::optional<int64_t> ParseTodoId(const std::string& id);

// A new picture's id: 32 random hex digits.
std::string NewPictureId();

// Hands picture ids to the items of one list as the (item id, picture id) rows come, in order.
class PictureIdsByTodo {
 public:
  explicit PictureIdsByTodo(std::vector<Todo>& todos);
  // A picture of an item not in the list is passed over.
  void Add(int64_t todo_id, std::string picture_id);

 private:
  std::vector<Todo>& todos_;
  std::unordered_map<int64_t, size_t> index_;
};

}  // namespace vetrio::service
