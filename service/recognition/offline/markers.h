// Marker words of a clause: necessity (必须, 有空的话, "must", "if possible"),
// importance (紧急, 不急, "urgent") and place (在会议室, "at the bank"). Each matcher
// sets what it reads on the clause; the words are taken out of the content by the
// caller. Pure functions of the clause: safe on any thread.
#pragma once

#include <cstddef>
#include <string>

#include "recognition/offline/clause.h"

namespace vetrio::service::offline {

// A word ending at e has a boundary after it (end of clause, punctuation, space).
bool BoundaryAfter(const Scan& s, size_t e);
// A word starting at i has a boundary before it (start of clause, punctuation, space, or
// words taken just before).
bool BoundaryBefore(const Clause& c, size_t i);

// Necessity words at i: sets `c.necessity` and gives their end, or 0.
size_t Necessity(Clause& c, size_t i);

// Words that ask for a reminder of the task at i ("提醒我", "remind me to"): their end, or 0.
// Not a reminder for someone else ("提醒我妈"), nor the words alone; "记得" stays, as said.
size_t Wrapper(const Clause& c, size_t i);

// Importance words at i: sets `c.importance` and gives their end, or 0. Words inside a
// phrase ("重要客户", "不重要的邮件") are read but stay: `in_phrase` is then set.
size_t Importance(Clause& c, size_t i, bool& in_phrase);

// A place after 在/去/到 (去趟, 去一趟) or "@" at i when it plainly is one: a short run ending
// in a place word (会议室, 仁爱医院, 3F会议室, 太古里), a chain or venue (星巴克, 万达), a city or
// province (杭州, 云南), or after spaces a name written with a capital ("在 Rewe").
// Sets `c.location`, as written in `raw`, when the clause has none yet; after 在 or "@" the
// place's words are taken out of the content, after 去 and 到 they stay (the going is the task).
void ZhPlace(Clause& c, size_t i, const std::u32string& raw);

// A known place after "at", "to" or "in" at i ("at the post office"), or a name written
// with capitals after "at" ("at Blue Bottle"), or someone's ("at grandma's"), as written in `raw`. Sets `c.location` when
// the clause has none yet; after "at" and "in" the words are taken out of the content.
void EnPlace(Clause& c, size_t i, const std::u32string& raw);

}  // namespace vetrio::service::offline
