#include "recognition/offline/markers.h"

#include "recognition/offline/chinese_times.h"
#include "recognition/offline/english_times.h"

#include <algorithm>
#include <string_view>

namespace vetrio::service::offline {

bool BoundaryAfter(const Scan& s, size_t e) { return e >= s.end || IsBoundary(s.f[e]); }
bool BoundaryBefore(const Clause& c, size_t i) {
  return i == c.s.begin || IsBoundary(c.s.f[i - 1]) || c.taken_end == i;
}

size_t Necessity(Clause& c, size_t i) {
  const Scan& s = c.s;
  // Negated first: "不一定", "不是必须的" say the task may be left.
  if (size_t e = s.AnyLit(i, {U"不一定要", U"不一定得", U"不一定", U"不是必须要", U"不是必须", U"并非必须", U"非必须",
                              U"不必要", U"不必", U"没必要"})) {
    c.necessity = "optional";
    if (s.At(e) == U'的' && BoundaryAfter(s, e + 1)) ++e;
    // "听讲座 不一定要去": the going alone is no task of its own.
    if ((s.At(e) == U'去' || s.At(e) == U'来') && BoundaryAfter(s, e + 1)) ++e;
    // "买书架 不一定要今天": a day said last is the one it need not be, no time of the task
    // ("不一定要今晚做完" keeps its time).
    Clause probe = NewClause(s);
    if (size_t t = ChineseTime(probe, e); t && probe.t.day != kNoDay && !probe.t.every && BoundaryAfter(s, t)) e = t;
    return e;
  }
  if (size_t e = s.AnyLit(i, {U"必须要", U"必须得", U"必须", U"一定要", U"一定得", U"一定", U"务必要", U"务必",
                              U"千万要", U"千万"})) {
    c.necessity = "must";
    return e;
  }
  if (size_t e = s.AnyWord(i, {U"must", U"have to", U"has to", U"make sure to"})) {
    c.necessity = "must";
    return e;
  }
  if (size_t e = s.AnyLit(i, {U"有空的话", U"有空时", U"有空就", U"有空", U"有时间的话", U"有时间就", U"有时间",
                              U"得空", U"方便的话", U"可以的话", U"顺便", U"顺手", U"可以"})) {
    // Not after a negation or "还" ("没有空", "不可以", "还有时间吗"), nor in a word ("空位", "空调").
    char32_t prev = i > s.begin ? s.f[i - 1] : U' ';
    static constexpr std::u32string_view kNotAfter = U"不没还";
    static constexpr std::u32string_view kNotBefore = U"位房调间座格余缺闲白气";
    if (kNotAfter.find(prev) != std::u32string_view::npos) return 0;
    if (s.f[i] == U'有' && s.f[i + 1] == U'空' && kNotBefore.find(s.At(i + 2)) != std::u32string_view::npos) return 0;
    c.necessity = "optional";
    return e;
  }
  if (size_t e = s.AnyWord(i, {U"if you have time", U"if i have time", U"if there is time", U"if time allows",
                               U"if possible", U"optionally", U"maybe", U"when free", U"if free"})) {
    c.necessity = "optional";
    return e;
  }
  return 0;
}

size_t Wrapper(const Clause& c, size_t i) {
  const Scan& s = c.s;
  if ((s.f[i] != U'提' && s.f[i] != 'r') || !BoundaryBefore(c, i)) return 0;
  if (size_t e = s.AnyLit(i, {U"提醒我一下", U"提醒一下我", U"提醒下我", U"提醒我"})) {
    static constexpr std::u32string_view kNotAfter = U"们妈爸哥姐弟妹爷奶老家的";
    if (s.f[e - 1] == U'我' && kNotAfter.find(s.At(e)) != std::u32string_view::npos) return 0;
    return e < s.end ? e : 0;  // "提醒我" alone is the task
  }
  if (size_t e = s.Word(i, U"remind me to")) return e;
  return 0;
}

size_t Importance(Clause& c, size_t i, bool& in_phrase) {
  const Scan& s = c.s;
  in_phrase = false;
  // Low first: "不急" holds "急".
  if (size_t e = s.AnyLit(i, {U"不是很着急", U"不是很急", U"不是很重要", U"不太重要", U"不算急", U"没那么急", U"不着急",
                              U"不太急", U"不急", U"不重要", U"不紧急"})) {
    c.importance = "low";
    in_phrase = !BoundaryAfter(s, e);  // mark read, keep the words when inside a phrase
    return e;
  }
  if (size_t e = s.AnyWord(i, {U"not urgent", U"not important", U"no rush", U"low priority"})) {
    c.importance = "low";
    return e;
  }
  if (size_t e = s.AnyLit(i, {U"非常重要", U"特别重要", U"很重要", U"重要", U"十万火急", U"非常紧急", U"很紧急",
                              U"紧急", U"加急", U"特别急", U"非常急", U"比较急", U"有点急", U"挺急", U"很急",
                              U"急"})) {
    bool single = e == i + 1;
    if (single && !(BoundaryBefore(c, i) && BoundaryAfter(s, e))) return 0;
    c.importance = "high";
    in_phrase = !BoundaryAfter(s, e);  // inside a phrase ("重要客户"): the words stay
    return e;
  }
  if (size_t e = s.AnyWord(i, {U"urgent", U"urgently", U"important", U"asap", U"high priority"})) {
    c.importance = "high";
    return e;
  }
  return 0;
}

namespace {

// A place name at [j, k) of the folded text: a run ending in a place word, or starting with a
// chain or venue. Its end, or 0.
size_t PlaceEnd(const Scan& s, size_t j, size_t k) {
  static const std::u32string_view kPlaces[] = {
      U"办公室", U"会议室", U"超市",   U"银行",   U"医院",   U"机场",   U"公司",   U"学校",   U"咖啡厅", U"咖啡馆",
      U"餐厅",   U"饭店",   U"酒店",   U"食堂",   U"图书馆", U"体育馆", U"健身房", U"邮局",   U"车站",   U"商场",
      U"药店",   U"书店",   U"市场",   U"公园",   U"门口",   U"楼下",   U"楼上",   U"前台",   U"宿舍",   U"教室",
      U"实验室", U"工厂",   U"派出所", U"营业厅", U"幼儿园", U"小区",   U"大学",   U"中学",   U"小学",   U"诊所",
      U"影院",   U"影城",   U"剧院",   U"公寓",   U"酒吧",   U"驿站",   U"游乐园", U"动物园", U"植物园", U"家",
      U"店",     U"馆",     U"厅",     U"室",     U"站",     U"场",     U"院",     U"所",     U"中心",   U"大厦",
      U"广场",   U"路",     U"楼",     U"局",     U"部",     U"城",     U"里",     U"街",     U"园"};
  static const std::u32string_view kNotPlaces[] = {U"这里", U"那里", U"哪里", U"家里", U"心里", U"手里", U"城里"};
  for (size_t end = k; end > j; --end) {
    std::u32string_view run(s.f.data() + j, end - j);
    for (auto place : kPlaces) {
      if (run.size() < place.size() || run.substr(run.size() - place.size()) != place) continue;
      if (place.size() == 1 && place != U"家" && run.size() < 2) continue;
      if ((place == U"里" || place == U"城" || place == U"街" || place == U"园") && run.size() < 3) continue;
      bool excluded = false;
      for (auto no : kNotPlaces) excluded = excluded || run == no;
      if (!excluded) return end;
    }
  }
  static const std::u32string_view kChains[] = {
      U"星巴克", U"瑞幸",   U"麦当劳", U"肯德基", U"必胜客", U"汉堡王", U"海底捞", U"喜茶",   U"奈雪",   U"宜家",
      U"万达",   U"沃尔玛", U"家乐福", U"盒马",   U"山姆",   U"永辉",   U"优衣库", U"屈臣氏", U"太古里", U"银泰",
      U"大悦城", U"万象城", U"来福士", U"costco", U"ktv"};
  for (auto chain : kChains) {
    if (s.Lit(j, chain) && j + chain.size() <= k) return j + chain.size();
  }
  // Provinces and the larger cities, as people name where they go.
  static const std::u32string_view kCities[] = {
      U"北京", U"上海", U"天津", U"重庆", U"广州", U"深圳", U"杭州", U"南京", U"苏州", U"成都", U"武汉", U"西安",
      U"长沙", U"郑州", U"青岛", U"厦门", U"大连", U"沈阳", U"哈尔滨", U"长春", U"济南", U"合肥", U"福州", U"昆明",
      U"贵阳", U"南宁", U"海口", U"三亚", U"拉萨", U"乌鲁木齐", U"兰州", U"西宁", U"银川", U"呼和浩特", U"太原",
      U"石家庄", U"南昌", U"宁波", U"无锡", U"珠海", U"东莞", U"佛山", U"桂林", U"丽江", U"大理", U"香港", U"澳门",
      U"台北", U"云南", U"四川", U"贵州", U"广东", U"广西", U"福建", U"浙江", U"江苏", U"山东", U"河南", U"河北",
      U"湖南", U"湖北", U"江西", U"安徽", U"山西", U"陕西", U"甘肃", U"青海", U"海南", U"台湾", U"新疆", U"西藏",
      U"内蒙古", U"宁夏", U"黑龙江", U"吉林", U"辽宁", U"日本", U"韩国", U"泰国", U"新加坡", U"美国", U"英国",
      U"德国", U"法国", U"东京", U"大阪", U"首尔", U"曼谷"};
  for (auto city : kCities) {
    if (s.Lit(j, city) && j + city.size() <= k) return s.Lit(j + city.size(), U"时间") ? 0 : j + city.size();
  }
  return 0;
}

// A name written with a capital after spaces at j, in `raw` ("Rewe", "Blue Bottle",
// "Ausländerbehörde", "Nando's"): up to three words each starting with a capital and going on
// in small letters. Its end, or 0.
size_t CapitalName(const Scan& s, size_t j, const std::u32string& raw) {
  auto letter = [](char32_t ch) { return !IsCjk(ch) && g_unichar_isalpha(ch); };
  size_t end = 0;
  for (size_t w = j, words = 0; words < 3 && w < s.end && g_unichar_isupper(raw[w]);) {
    size_t e = w + 1;
    bool small = false;
    while (e < s.end && (letter(raw[e]) || raw[e] == '\'' || raw[e] == U'’')) small = small || g_unichar_islower(raw[e]), ++e;
    if (!small || (e < s.end && IsAlnum(s.f[e]))) break;  // "PPT", "Q4"
    end = e, ++words;
    w = s.Spaces(e);
    if (w == e) break;
  }
  return end;
}

}  // namespace

// A place after 在/去/到 when it plainly is one: a short run ending in a place word.
void ZhPlace(Clause& c, size_t i, const std::u32string& raw) {
  const Scan& s = c.s;
  if (c.location) return;
  char32_t w = s.f[i];
  size_t j = i + 1;
  if (w == '@') {
    j = s.Spaces(j);
  } else {
    if (w != U'在' && w != U'去' && w != U'到') return;
    char32_t prev = i > s.begin ? s.f[i - 1] : U' ';
    static constexpr std::u32string_view kNotBefore = U"现正存实好所自不收看想做找遇见迟报得达直感受过回出进上下失死来拿送改推提调挪延换";
    bool after_time = c.taken_end == i;
    if (!after_time && kNotBefore.find(prev) != std::u32string_view::npos && !(prev == U'回' && w == U'到')) return;
    if (w == U'去') {
      if (size_t t = s.AnyLit(j, {U"一趟", U"趟"})) j = t;
    }
  }
  // "在 Rewe 买菜", "去 Ausländerbehörde": a name after spaces.
  if (w != '@' && s.At(j) == ' ') {
    size_t name = s.Spaces(j);
    size_t end = CapitalName(s, name, raw);
    if (!end) return;
    c.location = Encode(raw, name, end);
    if (w == U'在') c.Take(i, end);
    return;
  }
  static constexpr std::u32string_view kStop =
      U"在去到买取拿交看开见吃等打给把跟与找办送接做写的了修寄签参加聊谈借还领查问逛挂";
  size_t limit = std::min(s.end, j + 10);
  size_t k = j;
  while (k < limit && (IsCjk(s.f[k]) || IsAlnum(s.f[k])) && kStop.find(s.f[k]) == std::u32string_view::npos) ++k;
  size_t end = PlaceEnd(s, j, k);
  if (!end) return;
  // "和" joins two places ("超市和银行": the first) but stands in names ("协和医院").
  for (size_t a = j; a < end; ++a) {
    if (s.f[a] != U'和') continue;
    if (size_t first = PlaceEnd(s, j, a)) end = first;
    break;
  }
  c.location = Encode(raw, j, end);
  // "在三号会议室开周会": the place is said once, as the place. After 去 or 到 the going is the
  // task itself ("去银行"), so those words stay.
  if (w == U'在' || w == '@') c.Take(i, end);
}

void EnPlace(Clause& c, size_t i, const std::u32string& raw) {
  const Scan& s = c.s;
  if (c.location) return;
  size_t j = s.AnyWord(i, {U"at", U"to", U"in"});
  if (!j) return;
  j = s.Spaces(j);
  size_t k = j;
  if (size_t the = s.Word(k, U"the")) k = s.Spaces(the);
  static const std::u32string_view kPlaces[] = {
      U"post office", U"office", U"gym", U"bank", U"school", U"airport", U"station", U"library", U"hospital",
      U"home", U"supermarket", U"store", U"pharmacy", U"dentist's", U"dentist", U"doctor's", U"doctor", U"cafe",
      U"park", U"mall", U"clinic", U"vet"};
  // "dinner at home": the place leaves the content; "go to the bank" keeps its going.
  bool taken = !s.Word(i, U"to");
  for (auto p : kPlaces) {
    if (size_t e = s.Word(k, p)) {
      c.location = Encode(raw, k, e);
      if (taken) c.Take(i, e);
      return;
    }
  }
  // "at Blue Bottle": words written with a capital, after "at" only, up to three of them.
  if (k != j || !s.Word(i, U"at")) return;
  Clause probe = NewClause(c.s);
  if (EnglishTime(probe, j)) return;  // "at Monday", "at Noon", "at today's"
  // "at grandma's", "at Tom's": someone's home.
  size_t own = j;
  while (own < s.end && IsAlpha(s.f[own])) ++own;
  if (own > j && (s.Lit(own, U"'s") || s.Lit(own, U"’s")) && s.WordEnd(own + 2)) {
    c.location = Encode(raw, j, own + 2);
    c.Take(i, own + 2);
    return;
  }
  size_t end = j, words = 0;
  for (size_t w = j; words < 3 && w < s.end && raw[w] >= 'A' && raw[w] <= 'Z';) {
    size_t e = w;
    while (e < s.end && (IsAlnum(s.f[e]) || s.f[e] == '\'')) ++e;
    end = e, ++words;
    w = s.Spaces(e);
    if (w == e) break;
  }
  if (words) {
    c.location = Encode(raw, j, end);
    c.Take(i, end);
  }
}

}  // namespace vetrio::service::offline
