// Read-only queries over the loaded items: the filters, the search, the display order, the
// counts, and the texts for an item's time, due hint and ratings. Time is read through now().

import { now } from './clock.js';
import { state } from './state.js';

/** Sort key of an item without a time: after every timed item. */
const UNTIMED = Number.MAX_SAFE_INTEGER; // 2^53 - 1

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

const NECESSITY_RANK = { must: 0, should: 1, optional: 2 };

const LABELS = {
  importance: { high: '高', medium: '中', low: '低' },
  necessity: { must: '必须', should: '应该', optional: '可选' },
};

/**
 * True when `millis` is a time: null, absent and 0 mean "no time". A value that is not a finite
 * number (a malformed record) counts as no time too, so it cannot reach the date arithmetic.
 */
export function hasTime(millis) {
  return typeof millis === 'number' && Number.isFinite(millis) && millis !== 0;
}

/** An item is open while `completedAt` is null, absent or 0; completed otherwise. */
export function isOpen(todo) {
  const completedAt = todo.completedAt;
  return completedAt === null || completedAt === undefined || completedAt === 0;
}

/** An open item with a time strictly earlier than `current` (now by default). */
export function isLate(todo, current = now()) {
  return lateAt(todo, current);
}

/** Sort rank of a necessity: "must" 0, "optional" 2, "should" and anything else 1. */
export function necessityRank(necessity) {
  return Object.hasOwn(NECESSITY_RANK, necessity) ? NECESSITY_RANK[necessity] : 1;
}

function sameLocalDate(left, right) {
  return (
    left.getFullYear() === right.getFullYear() &&
    left.getMonth() === right.getMonth() &&
    left.getDate() === right.getDate()
  );
}

/** True when the times `a` and `b` fall on the same local calendar date. */
export function sameDay(a, b) {
  return sameLocalDate(new Date(a), new Date(b));
}

/** True when `millis` falls on today's local calendar date. */
export function today(millis) {
  return inSpan(millis, todaySpan(now()));
}

// Today's local calendar date as the times [start, end) it covers, worked out once for a test over
// many items. Calendar arithmetic, so days of 23 or 25 hours (summer time) come out right.
function todaySpan(current) {
  const date = new Date(current);
  const start = new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  const end = new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1).getTime();
  return { start, end, current };
}

function inSpan(millis, span) {
  return hasTime(millis) && millis >= span.start && millis < span.end;
}

// An open item with a time strictly earlier than `current`.
function lateAt(todo, current) {
  return isOpen(todo) && hasTime(todo.timeMillis) && todo.timeMillis < current;
}

function twoDigits(number) {
  return String(number).padStart(2, '0');
}

/**
 * The local time text of `millis` as seen at `at` (now by default): "今天 HH:MM", "明天 HH:MM" or "{month}月{day}日 HH:MM" (24-hour
 * clock, two-digit hour and minute); empty when there is no time.
 * Example: formatTime(<today 08:05>) === '今天 08:05'; formatTime(<2 Mar, any year>) === '3月2日 …'
 */
export function formatTime(millis, at = now()) {
  if (!hasTime(millis)) return '';
  const date = new Date(millis);
  const time = `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
  const current = new Date(at);
  if (sameLocalDate(date, current)) return `今天 ${time}`;
  // Calendar arithmetic rather than +24 h, so days of 23 or 25 hours (summer time) still work.
  const tomorrow = new Date(current.getFullYear(), current.getMonth(), current.getDate() + 1);
  if (sameLocalDate(date, tomorrow)) return `明天 ${time}`;
  return `${date.getMonth() + 1}月${date.getDate()}日 ${time}`;
}

/**
 * How far `millis` lies from now (or from `at`), when within a day: "即将到点"/"刚刚到点" inside a minute,
 * "还有 {n} 分钟|小时" ahead, "已过期 {n} 分钟|小时" past; empty otherwise.
 * Example: dueHint(now() - 3_600_000) === '已过期 1 小时'
 */
export function dueHint(millis, at = now()) {
  if (!hasTime(millis)) return '';
  const delta = millis - at;
  const abs = Math.abs(delta);
  if (abs < MINUTE) return delta < 0 ? '刚刚到点' : '即将到点';
  if (abs >= DAY) return '';
  const amount = abs < HOUR ? `${Math.floor(abs / MINUTE)} 分钟` : `${Math.floor(abs / HOUR)} 小时`;
  return delta < 0 ? `已过期 ${amount}` : `还有 ${amount}`;
}

/** The label of a rating: kind "importance", or any other kind read as necessity. */
export function label(kind, value) {
  const table = kind === 'importance' ? LABELS.importance : LABELS.necessity;
  const fallback = kind === 'importance' ? 'medium' : 'should';
  return Object.hasOwn(table, value) ? table[value] : table[fallback];
}

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The search runs over these four fields joined by single spaces, so a query may span two
// neighbouring fields, and a query of one space matches every item. The joined text is kept per
// item and made again when one of the four fields has changed.
const haystacks = new WeakMap();

function haystack(todo) {
  const { content, location, note, timeText } = todo;
  const kept = haystacks.get(todo);
  if (kept && kept[0] === content && kept[1] === location && kept[2] === note && kept[3] === timeText) return kept[4];
  const joined = [content, location, note, timeText].map(text).join(' ').toLowerCase();
  haystacks.set(todo, [content, location, note, timeText, joined]);
  return joined;
}

function passesFilter(todo, filter, span) {
  if (filter === 'all') return true;
  if (filter === 'done') return !isOpen(todo);
  if (!isOpen(todo)) return false;
  switch (filter) {
    case 'today':
      return inSpan(todo.timeMillis, span);
    case 'must':
      return todo.necessity === 'must';
    case 'overdue':
      return lateAt(todo, span.current);
    default:
      return true;
  }
}

function dueKey(todo) {
  return hasTime(todo.timeMillis) ? todo.timeMillis : UNTIMED;
}

// The display order of all loaded items: open before completed, then by time (untimed last), then
// by necessity, ties in the service's order. Kept between calls with each item's sort keys: when
// the list is the same and only a few items changed (a toggle), those few are taken out and put
// back at their new places; any other change sorts again.
const FEW = 32;
let order = { items: [], done: [], due: [], rank: [], places: [], sorted: [] };

function compare(keys, a, b) {
  const { done, due, rank } = keys;
  return done[a] - done[b] || due[a] - due[b] || rank[a] - rank[b] || a - b;
}

// Puts the item indexes `moved` back into `places` (sorted, without them) at their places.
function insertSorted(keys, places, moved) {
  for (const index of moved) {
    let low = 0;
    let high = places.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (compare(keys, places[mid], index) < 0) low = mid + 1;
      else high = mid;
    }
    places.splice(low, 0, index);
  }
}

function displayOrder(todos) {
  const size = todos.length;
  const same = order.items.length === size;
  const items = same ? order.items : new Array(size);
  const done = same ? order.done : new Uint8Array(size);
  const due = same ? order.due : new Float64Array(size);
  const rank = same ? order.rank : new Uint8Array(size);
  const moved = [];
  for (let i = 0; i < size; i += 1) {
    const todo = todos[i];
    const isDone = isOpen(todo) ? 0 : 1;
    const key = dueKey(todo);
    const necessity = necessityRank(todo.necessity);
    if (items[i] === todo && done[i] === isDone && due[i] === key && rank[i] === necessity) continue;
    items[i] = todo;
    done[i] = isDone;
    due[i] = key;
    rank[i] = necessity;
    if (moved.length <= FEW) moved.push(i);
  }
  if (same && !moved.length) return order.sorted;
  const keys = { done, due, rank };
  let places;
  if (same && moved.length <= FEW) {
    const out = new Set(moved);
    places = order.places.filter((index) => !out.has(index));
    insertSorted(keys, places, moved);
  } else {
    places = Array.from({ length: size }, (_, i) => i);
    places.sort((a, b) => compare(keys, a, b));
  }
  order = { items, done, due, rank, places, sorted: places.map((i) => items[i]) };
  return order.sorted;
}

/**
 * The items the list shows for `s.filter` and `s.query` (the page's state by default), in display
 * order: a new list of the same records as `s.todos`. Ties keep the service's order.
 */
export function visibleTodos(s = state) {
  const query = text(s.query).toLowerCase();
  const filter = s.filter;
  const span = todaySpan(now());
  return displayOrder(s.todos).filter(
    (todo) => passesFilter(todo, filter, span) && (!query || haystack(todo).includes(query)),
  );
}

/**
 * How many items match the search of `s` (the page's state by default) but are not shown under
 * its filter; 0 without a search.
 */
export function matchesElsewhere(s = state) {
  const query = text(s.query).toLowerCase();
  if (!query) return 0;
  let matching = 0;
  for (const todo of s.todos) if (haystack(todo).includes(query)) matching += 1;
  return matching - visibleTodos(s).length;
}

/** The count of every filter over all of `s.todos` (the page's state by default), whatever the search. */
export function counts(s = state) {
  const result = { open: 0, today: 0, must: 0, overdue: 0, done: 0, all: 0 };
  const span = todaySpan(now());
  for (const todo of s.todos) {
    if (!isOpen(todo)) continue;
    result.open += 1;
    if (inSpan(todo.timeMillis, span)) result.today += 1;
    if (todo.necessity === 'must') result.must += 1;
    if (lateAt(todo, span.current)) result.overdue += 1;
  }
  result.done = s.todos.length - result.open;
  result.all = s.todos.length;
  return result;
}
