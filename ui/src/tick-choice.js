// Which of the list's time texts a move of the clock changes: the due hints ("还有 6 分钟",
// "已过期 1 小时"), the day words of the times ("今天", "明天") and the late mark, and with them the
// "今天" and "已过期" counts. Pure; cheap for long lists: within one calendar day only items
// within a day of the two times can change at all.

import { dueHint, formatTime, hasTime, isLate, sameDay } from './queries.js';

const DAY = 86_400_000;

// What an item shows that depends on the time `at`.
function timeFace(todo, at, withDate) {
  const millis = todo.timeMillis;
  return `${dueHint(millis, at)}|${isLate(todo, at) ? 1 : 0}${withDate ? `|${formatTime(millis, at)}` : ''}`;
}

/**
 * What changes when the clock moves from `from` to `to` (either way): { ids, tallies } — the ids of
 * the items whose card texts differ, and whether the filter counts (and the "今天" and "已过期"
 * lists) may differ.
 */
export function timeChanges(todos, from, to) {
  const ids = [];
  let tallies = false;
  const newDay = !sameDay(from, to);
  const low = Math.min(from, to) - DAY;
  const high = Math.max(from, to) + DAY;
  for (const todo of todos) {
    const millis = todo.timeMillis;
    if (!hasTime(millis)) continue;
    if (!newDay && (millis < low || millis > high)) continue;
    if (timeFace(todo, from, newDay) === timeFace(todo, to, newDay)) continue;
    ids.push(todo.id);
    if (isLate(todo, from) !== isLate(todo, to)) tallies = true;
  }
  return { ids, tallies: tallies || newDay };
}
