// The offline parser: reads a captured sentence into items without a model.
//
// The text is made valid UTF-8 and decoded into code points, next to a folded copy
// (full-width forms to ASCII, ASCII lower case) that the matchers read. It is cut into
// sentences at "。；;！？!?" and line breaks, and each sentence into clauses at "然后",
// "还有", "另外", "，顺便" (and ", then", ", also"). Each clause is scanned once, left to
// right: at every position the matchers for dates, times of day, relative times,
// deadlines, necessity and importance words are tried; what one of them reads is marked
// as taken. A clause is cut in two where a second time would stand in it ("今晚洗澡 明早跑步":
// at the last separator before it, or right there between Chinese words), where a new task's
// verb follows "，" or "、" ("买牛奶、取快递"), and at a space between tasks that each start with
// their verb ("取快递 买牛奶"); the second part is read from the cut on, so every position is
// read at most twice. A later clause of a sentence with a time of day and no date takes the
// date of the one before ("后天上午…然后下午…"). A sender's name or a 【tag】 at a line's start
// is left out, and so is a request for the reminder ("提醒我", "remind me to"); a chat header
// line (a name and a clock) gives no item, and a rescheduled time ("改到周一下午两点") replaces
// the one said before it, whose words stay in the content. The item's content is the clause
// without the taken words (spaces typed between words stay), its time text the words that
// gave the time, as written.
//
// The parts, each in its own file: text.h (decoding, character classes, the scanner),
// split.h (sentences and clauses), chinese_times.h and english_times.h (the time
// matchers), markers.h (necessity, importance, place) and moment.h (the clock, and the
// rules that turn time words into an instant).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recognition/offline/chinese_times.h"
#include "recognition/offline/clause.h"
#include "recognition/offline/english_times.h"
#include "recognition/offline/markers.h"
#include "recognition/offline/moment.h"
#include "recognition/offline/split.h"
#include "recognition/offline/text.h"
#include "recognition/recognition.h"

namespace vetrio::service {
namespace offline {
namespace {

constexpr size_t kMaxSharedSentence = 2000;  // code points of a sentence its clauses all keep as source
constexpr size_t kNoCut = std::u32string::npos;

void TakeTime(Clause& c, size_t b, size_t e) {
  c.time_spans.push_back({b, e});
  c.Take(b, e);
  c.last_time_end = e;
}

// Where the time words start when a preposition or deadline word stands at i ("by
// Friday", "on Monday", "截止周五"), else i. Sets `deadline_word` when the word makes the
// time a deadline.
size_t TimeGlue(const Scan& s, size_t i, bool english, bool& deadline_word) {
  if (english) {
    if (size_t p = s.AnyWord(i, {U"by", U"before", U"due", U"until", U"till", U"no later than"})) {
      deadline_word = true;
      return s.Spaces(p);
    }
    // "on Monday" here; "at 3pm", "in 2 hours" and "in the morning" are read with their word.
    if (size_t p = s.Word(i, U"on")) return s.Spaces(p);
    return i;
  }
  if (size_t p = s.AnyLit(i, {U"截止到", U"截止", U"截至", U"最晚", U"最迟", U"不晚于"})) {
    deadline_word = true;
    return p;
  }
  // "一会三点半": in a while, at the time said.
  if (size_t p = s.AnyLit(i, {U"等一会儿", U"等一会", U"过一会儿", U"过一会", U"一会儿", U"一会"})) return p;
  return i;
}

// Time words at i, with the word before them that belongs to them and the deadline word
// after them ("周五前"): takes them and gives their end, or 0 when none stand at i.
size_t ReadTime(Clause& c, size_t i, bool english) {
  const Scan& s = c.s;
  bool deadline_word = false;
  size_t glue = TimeGlue(s, i, english, deadline_word);
  size_t e = 0;
  if (IsAlnum(s.At(glue)) && (glue == i || s.WordStart(glue))) e = EnglishTime(c, glue);
  if (!e && !IsAlpha(s.At(glue))) e = ChineseTime(c, glue);
  if (!e) return 0;
  if (deadline_word) c.t.deadline = true;
  e = DeadlineSuffix(c, e);
  // "下周三 deadline", "周五 ddl": the word says the time is a deadline.
  if (size_t word = s.AnyWord(s.Spaces(e), {U"deadline", U"ddl"})) {
    c.t.deadline = true;
    e = word;
  }
  // "在"/"于" right before a time is left out of the content.
  static constexpr std::u32string_view kNotPrefix = U"现正存实所自好等";
  if (i > s.begin && (s.f[i - 1] == U'在' || s.f[i - 1] == U'于') &&
      !(i - 1 > s.begin && kNotPrefix.find(s.f[i - 2]) != std::u32string_view::npos)) {
    c.Take(i - 1, i);
  }
  TakeTime(c, i, e);
  // "每天都要喝水": the 都 after a repetition goes with it.
  if (c.t.every && s.At(e) == U'都' && e + 1 < s.end && IsCjk(s.f[e + 1])) {
    c.Take(e, e + 1);
    return e + 1;
  }
  // "周六的会", "预约下周四的体检": the 的 after the time goes with it.
  if (s.At(e) == U'的' && e + 1 < s.end && IsCjk(s.f[e + 1])) {
    c.Take(e, e + 1);
    c.de_spans.push_back({e, e + 1});
    return e + 1;
  }
  return e;
}

// Words that move a time ("改到", "推迟到", "moved to") at i, with the new time after them: the
// time said before is no longer the item's (its words go back to the content) and the new one
// is read. Gives where reading goes on, or 0 when no such words (or no time after them) stand at i.
size_t Reschedule(Clause& c, size_t i, bool english) {
  const Scan& s = c.s;
  size_t e = english ? s.AnyWord(i, {U"moved to", U"rescheduled to", U"pushed to", U"postponed to", U"changed to",
                                     U"pushed back to", U"moved"})
                     : s.AnyLit(i, {U"改到", U"改成", U"改为", U"改在", U"推迟到", U"推到", U"延期到", U"延后到",
                                    U"延到", U"提前到", U"挪到", U"换到", U"调到", U"顺延到"});
  if (!e) return 0;
  size_t at = english ? s.Spaces(e) : e;
  // Read the new time on a fresh state; ReadTime only appends, so a failure is undone by
  // cutting the lists back, and on success the old time's words move to `untaken` once.
  TimeWords old_t = c.t;
  size_t old_times = c.time_spans.size(), old_taken = c.taken.size(), old_de = c.de_spans.size();
  size_t old_end = c.last_time_end, old_taken_end = c.taken_end;
  c.t = TimeWords{};
  c.Take(i, at);
  size_t next = ReadTime(c, at, english && IsAlnum(s.At(at)));
  if (!next) {
    c.t = old_t;
    c.taken.resize(old_taken);
    c.time_spans.resize(old_times);
    c.de_spans.resize(old_de);
    c.last_time_end = old_end;
    c.taken_end = old_taken_end;
    return 0;
  }
  c.untaken.insert(c.untaken.end(), c.time_spans.begin(), c.time_spans.begin() + static_cast<std::ptrdiff_t>(old_times));
  c.untaken.insert(c.untaken.end(), c.de_spans.begin(), c.de_spans.begin() + static_cast<std::ptrdiff_t>(old_de));
  c.time_spans.erase(c.time_spans.begin(), c.time_spans.begin() + static_cast<std::ptrdiff_t>(old_times));
  c.de_spans.erase(c.de_spans.begin(), c.de_spans.begin() + static_cast<std::ptrdiff_t>(old_de));
  // "改到四点了": the 了 after the new time goes with it.
  if (s.At(next) == U'了' && BoundaryAfter(s, next + 1)) {
    c.Take(next, next + 1);
    ++next;
  }
  return next;
}

// Necessity or importance words at i: where reading goes on, or 0 when none stand at i.
// They are taken out of the content unless they are inside a phrase ("重要客户").
size_t ReadMarker(Clause& c, size_t i) {
  if (size_t w = Wrapper(c, i)) {
    c.Take(i, w);
    return w;
  }
  if (size_t n = Necessity(c, i)) {
    c.Take(i, n);
    return n;
  }
  bool in_phrase = false;
  if (size_t m = Importance(c, i, in_phrase)) {
    if (!in_phrase) c.Take(i, m);
    else c.last_kept = m - 1;  // the words stay as content
    return m;
  }
  return 0;
}

// Separators a clause may be cut at: commas, "、", and spaces between Chinese words.
bool Separator(const Scan& s, size_t i) {
  char32_t f = s.f[i];
  if (f == U'，' || f == ',' || f == U'、') return true;
  if (f != ' ') return false;
  size_t k = i;
  while (k > s.begin && s.f[k - 1] == ' ') --k;
  return k > s.begin && !IsAlnum(s.f[k - 1]);
}

// What a clause held when its reading passed a separator: it is restored when the clause is
// cut there.
struct Mark {
  size_t at;  // after the separators
  std::string necessity, importance;
  std::optional<std::string> location;
  size_t taken;
  bool content;  // content was read before it
  bool comma;    // a comma or "、" among the separators, not spaces only
};

// Would a time read at i stand in a slot the clause already fills (a second day, hour, part of
// the day)? `end`: the end of the time words read there (all of them: "周六上午"), or i.
bool SecondTime(const Clause& c, size_t i, size_t& end) {
  const Scan& s = c.s;
  Clause probe = NewClause(s);
  end = i;
  for (size_t at = i; at < s.end;) {
    bool deadline_word = false;
    bool en = IsAlnum(s.At(at)) && s.WordStart(at);
    size_t glue = TimeGlue(s, at, en, deadline_word);
    size_t e = 0;
    if (IsAlnum(s.At(glue)) && (glue == at || s.WordStart(glue))) e = EnglishTime(probe, glue);
    if (!e && !IsAlpha(s.At(glue))) e = ChineseTime(probe, glue);
    if (!e) break;
    end = e;
    at = s.Spaces(e);
  }
  if (end == i) return false;
  const TimeWords& a = c.t;
  const TimeWords& b = probe.t;
  return (a.day != kNoDay && b.day != kNoDay) || (a.hour >= 0 && b.hour >= 0) ||
         (a.period != kNoPeriod && b.period != kNoPeriod) || (a.relative && b.any()) || (b.relative && a.any());
}

// Where the clause is cut before a second time at i: the last separator after its time words,
// or i itself between Chinese words; kNoCut when the two times are one ("周一到周三",
// "后天或者大后天") or there is no task before.
size_t TimeCut(const Clause& c, size_t i, bool english, const std::optional<Mark>& mark, size_t& read_to) {
  const Scan& s = c.s;
  if (c.time_spans.empty() || c.last_kept == std::u32string::npos || i < read_to) return kNoCut;
  size_t end;
  bool second = SecondTime(c, i, end);
  read_to = end;  // the words of that time are not tried again
  if (!second) return kNoCut;
  size_t k = i;
  while (k > s.begin && s.f[k - 1] == ' ') --k;
  static constexpr std::u32string_view kJoin = U"和或到至及与跟~-—";
  if (k > s.begin && kJoin.find(s.f[k - 1]) != std::u32string_view::npos) return kNoCut;
  for (std::u32string_view w : {U"或者", U"还是", U"以及"})
    if (k >= s.begin + 2 && s.Lit(k - 2, w)) return kNoCut;
  for (std::u32string_view w : {U"or", U"to", U"until", U"till", U"through", U"and"})
    if (k >= s.begin + w.size() + 1 && s.Word(k - w.size() - 1, w) == k - 1) return kNoCut;
  bool after_time = c.last_time_end == std::u32string::npos || (mark && mark->at > c.last_time_end);
  if (mark && mark->content && after_time) return mark->at;
  if (english || c.last_kept + 1 != i || c.last_kept < c.last_time_end) return kNoCut;
  return i;
}

// A verb that starts a task after "，" or "、" ("买牛奶、取快递"): cut there.
bool TaskVerb(const Scan& s, size_t i) {
  static constexpr std::u32string_view kVerbs = U"买取拿交还寄打发写订约送接做洗修办去回看找带收缴充预退换签复扫";
  return kVerbs.find(s.At(i)) != std::u32string_view::npos && IsCjk(s.At(i + 1));
}

// Tasks typed a space apart, each starting with its verb ("取快递 买牛奶"): the clause, whose
// content starts with a verb at `first`, is cut before the verb at j. Not after a going ("去超市
// 买菜" is one errand), nor before what goes on with the task before ("写周报 发给老板").
bool SpacedTask(const Scan& s, size_t first, size_t j) {
  if (first == std::u32string::npos || !TaskVerb(s, first) || !TaskVerb(s, j)) return false;
  if (s.f[first] == U'去' || s.f[first] == U'回') return false;
  static constexpr std::u32string_view kGoesOn = U"给回到掉完好过";
  return kGoesOn.find(s.At(j + 1)) == std::u32string_view::npos;
}

// The tail of a longer Chinese numeral at i ("三十二号" at "二"), which is no number of
// its own: where the numeral ends, or 0.
size_t NumeralTail(const Clause& c, size_t i) {
  const Scan& s = c.s;
  auto numeral = [](char32_t ch) { return ZhDigit(ch) >= 0 || ch == U'十' || ch == U'廿' || ch == U'卅'; };
  if (i == s.begin || ZhDigit(s.f[i - 1]) < 0 || !(ZhDigit(s.f[i]) >= 0 || s.f[i] == U'十')) return 0;
  if (c.last_time_end == i || c.taken_end == i) return 0;
  while (i < s.end && numeral(s.f[i])) ++i;
  return i;
}

// Scans the clause once, left to right, reading its times, markers and place into `c`. When
// `may_cut`, gives where the clause is cut (what follows is another item's), else kNoCut.
size_t ReadWords(Clause& c, const std::u32string& raw, bool may_cut) {
  const Scan& s = c.s;
  std::optional<Mark> mark;
  size_t read_to = 0;  // where the time words a cut was last tried at end
  for (size_t i = s.begin; i < s.end;) {
    if (Separator(s, i)) {
      size_t j = i;
      bool comma = false;
      for (; j < s.end && Separator(s, j); ++j) comma = comma || s.f[j] != ' ';
      mark = Mark{j, c.necessity, c.importance, c.location, c.taken.size(), c.last_kept != std::u32string::npos, comma};
      if (may_cut && comma && mark->content && j < s.end && TaskVerb(s, j)) return j;
      if (may_cut && !comma && mark->content && j < s.end && SpacedTask(s, c.first_kept, j)) return j;
      i = j;
      continue;
    }
    bool english = IsAlnum(s.f[i]) && s.WordStart(i);
    size_t next = Reschedule(c, i, english);
    if (!next && !english) next = NumeralTail(c, i);
    if (!next) next = ReadTime(c, i, english);
    if (!next) next = ReadMarker(c, i);
    if (next) {
      i = next;
      continue;
    }
    if (may_cut) {
      if (size_t cut = TimeCut(c, i, english, mark, read_to); cut != kNoCut) {
        if (mark && cut == mark->at) {
          c.necessity = mark->necessity;
          c.importance = mark->importance;
          c.location = mark->location;
          c.taken.resize(mark->taken);
        }
        return cut;
      }
    }
    if (english && (s.Word(i, U"at") || s.Word(i, U"to") || s.Word(i, U"in"))) EnPlace(c, i, raw);
    ZhPlace(c, i, raw);
    // Skip a whole English word at once.
    if (english) {
      if (c.first_kept == std::u32string::npos) c.first_kept = i;
      while (i < s.end && IsAlnum(s.f[i])) ++i;
      c.last_kept = i - 1;
    } else {
      if (!IsBoundary(s.f[i])) {
        if (c.first_kept == std::u32string::npos) c.first_kept = i;
        c.last_kept = i;
      }
      ++i;
    }
  }
  return kNoCut;
}

// A sender's name ("张三：", "Boss:") or 【tags】 at the start of a line, at b: taken out of the
// content. Not words that say something themselves ("重要：", "明天："), nor a name with
// nothing after it.
void TakeLabel(Clause& c, size_t b) {
  const Scan& s = c.s;
  size_t j = s.Spaces(b);
  while (s.At(j) == U'【') {
    size_t k = j + 1;
    while (k < s.end && k - j < 24 && s.f[k] != U'】') ++k;
    if (s.At(k) != U'】') return;
    c.Take(j, k + 1);
    j = s.Spaces(k + 1);
  }
  size_t k = j;
  while (k < s.end && k - j <= 12 && (IsCjk(s.f[k]) || IsAlpha(s.f[k]) || (s.f[k] == ' ' && IsAlpha(s.f[k - 1])))) ++k;
  while (k > j && s.f[k - 1] == ' ') --k;
  size_t colon = s.Spaces(k);
  if (k == j || k - j > 8 || !(s.At(colon) == U'：' || s.At(colon) == ':') || s.Spaces(colon + 1) >= s.end) return;
  Clause probe = NewClause(s);
  bool in_phrase = false;
  if (Necessity(probe, j) == k || Importance(probe, j, in_phrase) == k) return;
  if (ChineseTime(probe, j) || (IsAlpha(s.f[j]) && EnglishTime(probe, j))) return;
  c.Take(j, colon + 1);
}

// A chat header line (a name, a date perhaps and a clock: "王老师 21:05") in a pasted
// conversation, which is no item.
bool ChatHeader(const Text& text, const Piece& p) {
  const Scan s{text.fold, p.b, p.e};
  if (p.sentence_e >= text.fold.size() || text.fold[p.sentence_e] != '\n') return false;
  size_t j = s.Spaces(p.b), k = j;
  while (k < s.end && (IsCjk(s.f[k]) || IsAlpha(s.f[k]))) ++k;
  if (k == j || k - j > 8 || s.At(k) != ' ') return false;
  bool clock = false;
  for (size_t i = s.Spaces(k); i < s.end; ++i) {
    char32_t f = s.f[i];
    if (f == ':' && IsDigit(s.At(i + 1)) && i > s.begin && IsDigit(s.f[i - 1])) clock = true;
    if (!(IsDigit(f) || f == ':' || f == '/' || f == '-' || f == '.' || f == ' ')) return false;
  }
  for (size_t i = p.sentence_e + 1; i < text.fold.size(); ++i)
    if (!IsBoundary(text.fold[i])) return clock;
  return false;
}

// The words that gave the time, joined in order; spans apart only by spaces keep those
// spaces, Latin words apart get one.
std::string TimeText(const Text& text, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.b < b.b; });
  std::string words;
  size_t last = std::u32string::npos;
  for (const Span& sp : spans) {
    if (last != std::u32string::npos && sp.b > last) {
      bool spaces_only = true;
      for (size_t k = last; k < sp.b; ++k) spaces_only = spaces_only && IsSpace(text.raw[k]);
      bool latin = IsAlnum(text.fold[last - 1]) || IsAlnum(text.fold[sp.b]);
      if (spaces_only) words += Encode(text.raw, last, sp.b);
      else if (latin) words += ' ';
    }
    words += Encode(text.raw, sp.b, sp.e);
    last = sp.e;
  }
  return words;
}

// The clause [b, e) of `text` without the taken words (those given back excepted), with space runs as one space and
// none before punctuation, nor between Chinese characters where no space was typed (a tab, a control character).
std::u32string KeptWords(const Text& text, size_t b, size_t e, const std::vector<Span>& taken,
                         const std::vector<Span>& untaken) {
  std::vector<bool> out(e - b, false);
  for (const Span& sp : taken)
    for (size_t k = sp.b; k < sp.e && k < e; ++k) out[k - b] = true;
  for (const Span& sp : untaken)
    for (size_t k = sp.b; k < sp.e && k < e; ++k) out[k - b] = false;
  std::u32string content;
  bool typed_space = false;  // the space last kept was typed as one, not a tab or control character
  for (size_t k = b; k < e; ++k) {
    if (out[k - b]) {
      // A removed word between two Latin words leaves one space.
      if (!content.empty() && content.back() != ' ' && IsAlnum(Fold(content.back()))) content.push_back(' ');
      continue;
    }
    char32_t ch = text.raw[k];
    if (IsSpace(ch)) {
      if (!content.empty() && content.back() != ' ') content.push_back(' '), typed_space = false;
      typed_space = typed_space || ch != '\t';
      continue;
    }
    // No space before punctuation, nor one no one typed between Chinese characters.
    if (!content.empty() && content.back() == ' ' &&
        (IsPunct(Fold(ch)) || (!typed_space && content.size() >= 2 && IsCjk(content[content.size() - 2]) && IsCjk(ch)))) {
      content.pop_back();
    }
    content.push_back(ch);
  }
  return content;
}

// Space and punctuation at the ends of a content, brackets and quotes excepted.
bool TrimmedAtEnds(char32_t ch) {
  char32_t f = Fold(ch);
  return IsSpace(ch) || (IsPunct(f) && f != '(' && f != ')' && f != U'（' && f != U'）' && f != U'“' && f != U'”' &&
                         f != U'"' && f != U'《' && f != U'》');
}

// The task in the kept words: ends trimmed, a leading "的" dropped, space runs inside as
// one space.
std::u32string Task(const std::u32string& kept) {
  size_t b = 0, e = kept.size();
  while (b < e && TrimmedAtEnds(kept[b])) ++b;
  while (e > b && TrimmedAtEnds(kept[e - 1])) --e;
  // A "的" left at the front ("明天的会") is not the task.
  if (e - b > 1 && kept[b] == U'的') ++b;
  while (b < e && TrimmedAtEnds(kept[b])) ++b;
  std::u32string task;
  for (size_t k = b; k < e; ++k) {
    if (kept[k] == ' ') {
      if (!task.empty() && task.back() == ' ') continue;
    }
    task.push_back(kept[k]);
  }
  return task;
}

// The item of one clause. `sentence`: the piece's sentence, as text (clauses of one
// sentence share it). `markers_only`: the clause held nothing but necessity or
// importance words ("紧急！"). `day`: the date of the sentence's clause before (kNoDay: none), taken by a
// clause with a time of day and no date, and set to this one's. `cut`: where the clause was
// cut (kNoCut when it was not, or `may_cut` is false); the item is the clause up to there.
RecognizedItem ReadClause(const Text& text, Piece piece, const Now& now, const std::string& sentence,
                          bool& markers_only, bool may_cut, TimeWords& day, size_t& cut) {
  Clause c = NewClause(Scan{text.fold, piece.b, piece.e});
  if (piece.b == piece.sentence_b) TakeLabel(c, piece.b);
  cut = ReadWords(c, text.raw, may_cut);
  if (cut != kNoCut) piece.e = cut;
  TimeWords& t = c.t;
  if (day.day != kNoDay && t.day == kNoDay && !t.relative && (t.hour >= 0 || t.period != kNoPeriod)) {
    t.day = day.day, t.offset = day.offset, t.weekday = day.weekday, t.week = day.week;
    t.year = day.year, t.month = day.month, t.mday = day.mday, t.holiday = day.holiday;
  }
  if (t.day != kNoDay && !t.vague) day = t;
  RecognizedItem item;
  // A very long sentence is not copied into each of its items: they keep their clause.
  size_t sentence_size = piece.sentence_e - piece.sentence_b;
  item.source_text = sentence_size > kMaxSharedSentence && piece.e - piece.b < sentence_size
                         ? TrimmedText(text.raw, piece.b, piece.e)
                         : sentence;
  item.necessity = c.necessity;
  item.importance = c.importance;
  item.location = c.location;
  if (c.t.any() && !c.time_spans.empty()) {
    item.time_text = TimeText(text, c.time_spans);
    item.time_millis = Resolve(c.t, now);
    if (c.t.every && c.t.repeat.freq != kNoRepeat && item.time_millis) item.repeat = RepeatRule(c.t.repeat);
  }
  std::u32string task = Task(KeptWords(text, piece.b, piece.e, c.taken, c.untaken));
  markers_only = task.empty() && !item.time_text;
  item.content = task.empty() ? TrimmedText(text.raw, piece.b, piece.e) : Encode(task, 0, task.size());
  if (item.content.empty()) item.content = item.source_text;
  return item;
}

// Gives `item` the ratings of a markers-only clause that it does not set itself.
void TakeMarks(RecognizedItem& item, const RecognizedItem& marks) {
  if (item.necessity == "should") item.necessity = marks.necessity;
  if (item.importance == "medium") item.importance = marks.importance;
}

// The items of the clauses `pieces` of `text`, read at `now`.
std::vector<RecognizedItem> ReadItems(const Text& text, const std::vector<Piece>& pieces, const Now& now) {
  std::vector<RecognizedItem> items;
  items.reserve(pieces.size());
  // A clause of markers alone ("紧急！服务器宕机") gives its ratings to the next item,
  // or to the one before when it is the last; it is no item of its own.
  std::optional<RecognizedItem> marks;
  std::string sentence;
  size_t sentence_b = std::u32string::npos, sentence_e = 0;
  TimeWords day;  // the date of the sentence's last clause that had one
  for (size_t n = 0; n < pieces.size(); ++n) {
    const Piece& p = pieces[n];
    if (p.sentence_b != sentence_b || p.sentence_e != sentence_e) {
      sentence_b = p.sentence_b;
      sentence_e = p.sentence_e;
      sentence = TrimmedText(text.raw, sentence_b, sentence_e);
      day = TimeWords{};
    }
    if (pieces.size() > 1 && ChatHeader(text, p)) continue;
    for (size_t b = p.b; b < p.e;) {
      // Cuts stop short of the item limit: the last item keeps the rest.
      bool may_cut = items.size() + (pieces.size() - n) + 1 < kMaxItems;
      size_t cut = kNoCut;
      bool markers_only = false;
      RecognizedItem item = ReadClause(text, Piece{p.sentence_b, p.sentence_e, b, p.e}, now, sentence, markers_only,
                                       may_cut, day, cut);
      b = cut == kNoCut ? p.e : cut;
      if (markers_only && (pieces.size() > 1 || cut != kNoCut)) {
        if (!marks) marks = RecognizedItem{};
        if (item.necessity != "should") marks->necessity = item.necessity;
        if (item.importance != "medium") marks->importance = item.importance;
        continue;
      }
      if (marks) {
        TakeMarks(item, *marks);
        marks.reset();
      }
      items.push_back(std::move(item));
    }
  }
  if (marks && !items.empty()) TakeMarks(items.back(), *marks);
  return items;
}

}  // namespace
}  // namespace offline

std::vector<RecognizedItem> ParseOffline(std::string_view input, const RecognitionClock& clock) {
  offline::Text text = offline::Decode(input);
  return offline::ReadItems(text, offline::SplitClauses(text), offline::ReadNow(clock));
}

}  // namespace vetrio::service
