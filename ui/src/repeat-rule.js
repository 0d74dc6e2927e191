// Repeat rules (RRULE values such as "FREQ=WEEKLY;BYDAY=MO"): read into parts, said in words for
// the card and the editor, and the few rules the editor's control makes. Pure; times are local.

const FREQS = new Set(['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY']);
const KEYS = new Set(['FREQ', 'INTERVAL', 'BYDAY', 'BYMONTHDAY', 'BYMONTH', 'COUNT', 'UNTIL', 'WKST']);
/** The weekday codes, Monday first, and how each is said after "周". */
export const WEEKDAYS = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];
const DAY_WORDS = { MO: '一', TU: '二', WE: '三', TH: '四', FR: '五', SA: '六', SU: '日' };
const WORKDAYS = 'MO,TU,WE,TH,FR';
const NUMERALS = ['', '一', '两', '三', '四', '五', '六', '七', '八', '九', '十'];

function positive(text) {
  return /^[1-9]\d{0,3}$/.test(text) ? Number(text) : null;
}

/**
 * The parts of an RRULE value: { freq, interval, byDay: [{ n, day }], byMonthDay: [..], byMonth: [..],
 * count, until: 'YYYYMMDD' or null }; null when it is not a rule these parts can hold.
 * Example: parseRule('FREQ=WEEKLY;BYDAY=MO').byDay[0].day === 'MO'
 */
export function parseRule(text) {
  if (typeof text !== 'string' || !text.trim()) return null;
  const rule = { freq: '', interval: 1, byDay: [], byMonthDay: [], byMonth: [], count: null, until: null };
  const seen = new Set();
  for (const part of text.trim().toUpperCase().split(';')) {
    const [key, value, extra] = part.split('=');
    if (!KEYS.has(key) || !value || extra !== undefined || seen.has(key)) return null;
    seen.add(key);
    if (key === 'FREQ') {
      if (!FREQS.has(value)) return null;
      rule.freq = value;
    } else if (key === 'INTERVAL' || key === 'COUNT') {
      const number = positive(value);
      if (number === null) return null;
      rule[key === 'INTERVAL' ? 'interval' : 'count'] = number;
    } else if (key === 'BYDAY') {
      for (const day of value.split(',')) {
        const match = /^([+-]?[1-5])?(MO|TU|WE|TH|FR|SA|SU)$/.exec(day);
        if (!match) return null;
        rule.byDay.push({ n: match[1] ? Number(match[1]) : 0, day: match[2] });
      }
    } else if (key === 'BYMONTHDAY' || key === 'BYMONTH') {
      const limit = key === 'BYMONTH' ? 12 : 31;
      for (const item of value.split(',')) {
        const number = /^-?\d{1,2}$/.test(item) ? Number(item) : NaN;
        if (!number || Math.abs(number) > limit || (key === 'BYMONTH' && number < 0)) return null;
        rule[key === 'BYMONTH' ? 'byMonth' : 'byMonthDay'].push(number);
      }
    } else if (key === 'UNTIL') {
      const match = /^(\d{8})(T\d{6}Z?)?$/.exec(value);
      if (!match) return null;
      rule.until = match[1];
    }
  }
  return rule.freq ? rule : null;
}

// "两" for 2, Chinese numerals to ten, digits above.
function numeral(n) {
  return n <= 10 ? NUMERALS[n] : String(n);
}

function clock(millis) {
  const date = new Date(millis);
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

function weekdayOf(millis) {
  return WEEKDAYS[(new Date(millis).getDay() + 6) % 7];
}

function sortedDays(days) {
  return [...days].sort((a, b) => WEEKDAYS.indexOf(a) - WEEKDAYS.indexOf(b));
}

function isWorkdays(rule) {
  return rule.byDay.every((d) => d.n === 0) && sortedDays(rule.byDay.map((d) => d.day)).join(',') === WORKDAYS;
}

function monthDay(day) {
  return day === -1 ? '最后一天' : day < 0 ? `倒数第${-day}天` : `${day}号`;
}

function ordinalDay({ n, day }) {
  const which = n === -1 ? '最后一个' : n < 0 ? `倒数第${-n}个` : `第${numeral(n).replace('两', '二')}个`;
  return `${which}周${DAY_WORDS[day]}`;
}

// The rule's words without its time of day, or null when they cannot be said.
function periodWords(rule, millis) {
  const every = (unit) => (rule.interval === 1 ? `每${unit}` : `每${numeral(rule.interval)}${unit}`);
  const known = typeof millis === 'number' && Number.isFinite(millis) && millis !== 0;
  if (rule.byMonth.length && rule.freq !== 'YEARLY') return null;
  if (rule.freq === 'DAILY') {
    if (rule.byMonthDay.length) return null;
    if (!rule.byDay.length) return every('天');
    return rule.interval === 1 && isWorkdays(rule) ? '工作日' : null;
  }
  if (rule.freq === 'WEEKLY') {
    if (rule.byMonthDay.length || rule.byDay.some((d) => d.n !== 0)) return null;
    if (rule.interval === 1 && isWorkdays(rule)) return '工作日';
    const days = rule.byDay.length ? sortedDays(rule.byDay.map((d) => d.day)) : known ? [weekdayOf(millis)] : [];
    const named = days.map((day) => DAY_WORDS[day]).join('、');
    if (!named) return every('周');
    return rule.interval === 1 ? `每周${named}` : `${every('周')}的周${named}`;
  }
  if (rule.freq === 'MONTHLY') {
    let on;
    if (rule.byMonthDay.length && !rule.byDay.length) on = rule.byMonthDay.map(monthDay).join('、');
    else if (rule.byDay.length && !rule.byMonthDay.length && rule.byDay.every((d) => d.n !== 0)) on = rule.byDay.map(ordinalDay).join('、');
    else if (!rule.byDay.length && !rule.byMonthDay.length) on = known ? `${new Date(millis).getDate()}号` : '';
    else return null;
    if (rule.interval === 1) return `每月${on}`;
    return on ? `${every('个月')}的${on}` : every('个月');
  }
  // YEARLY
  if (rule.byDay.length || rule.byMonth.length > 1 || rule.byMonthDay.length > 1) return null;
  let month = rule.byMonth[0];
  let day = rule.byMonthDay[0];
  if (known && month === undefined) month = new Date(millis).getMonth() + 1;
  if (known && day === undefined) day = new Date(millis).getDate();
  const on = month !== undefined && day > 0 ? `${month}月${day}日` : '';
  return rule.interval === 1 ? `每年${on}` : `${every('年')}${on ? `的${on}` : ''}`;
}

/**
 * The rule `text` in words, with the time of day of `millis` after it when given: "每周一 09:00",
 * "每月1号", "工作日 09:00", "每两周的周五"; a COUNT or UNTIL is said after a comma. Null when
 * the rule cannot be read or said.
 */
export function ruleWords(text, millis = null) {
  const rule = parseRule(text);
  if (!rule) return null;
  let words = periodWords(rule, millis);
  if (!words) return null;
  if (typeof millis === 'number' && Number.isFinite(millis) && millis !== 0) words += ` ${clock(millis)}`;
  if (rule.count) words += `，共${rule.count}次`;
  if (rule.until) words += `，到${Number(rule.until.slice(0, 4))}年${Number(rule.until.slice(4, 6))}月${Number(rule.until.slice(6, 8))}日`;
  return words;
}

/** The choices of the editor's repeat control, in order, with their captions. */
export const REPEAT_KINDS = [
  ['none', '不重复'],
  ['daily', '每天'],
  ['workdays', '工作日'],
  ['weekly', '每周'],
  ['monthly', '每月（这一天）'],
  ['yearly', '每年'],
];

/**
 * Which choice of the editor's control `text` is: { kind, days } with `days` the weekdays of a
 * weekly rule; kind 'other' for a rule the control cannot make (it is shown in words and kept).
 */
export function ruleChoice(text) {
  if (text === null || text === undefined || text === '') return { kind: 'none', days: [] };
  const rule = parseRule(text);
  const plain = rule && rule.interval === 1 && !rule.count && !rule.until && !rule.byMonth.length;
  if (!plain) return { kind: 'other', days: [] };
  const none = !rule.byDay.length && !rule.byMonthDay.length;
  if (rule.freq === 'DAILY' && none) return { kind: 'daily', days: [] };
  if (rule.freq === 'WEEKLY' && !rule.byMonthDay.length && rule.byDay.length && rule.byDay.every((d) => d.n === 0)) {
    const days = sortedDays(rule.byDay.map((d) => d.day));
    return { kind: days.join(',') === WORKDAYS ? 'workdays' : 'weekly', days };
  }
  if (rule.freq === 'MONTHLY' && !rule.byDay.length && rule.byMonthDay.length === 1 && rule.byMonthDay[0] > 0) return { kind: 'monthly', days: [] };
  if (rule.freq === 'YEARLY' && none) return { kind: 'yearly', days: [] };
  return { kind: 'other', days: [] };
}

/**
 * The rule of an editor choice, for an item at `millis` (the weekday and the day of the month a
 * weekly or monthly rule takes when none is given; now when the item has no time yet): null for 'none'.
 * Example: ruleOf('weekly', { days: ['WE', 'MO'] }) === 'FREQ=WEEKLY;BYDAY=MO,WE'
 */
export function ruleOf(kind, { days = [], millis = Date.now() } = {}) {
  const at = typeof millis === 'number' && Number.isFinite(millis) && millis !== 0 ? millis : Date.now();
  switch (kind) {
    case 'daily': return 'FREQ=DAILY';
    case 'workdays': return `FREQ=WEEKLY;BYDAY=${WORKDAYS}`;
    case 'weekly': return `FREQ=WEEKLY;BYDAY=${(days.length ? sortedDays(days) : [weekdayOf(at)]).join(',')}`;
    case 'monthly': return `FREQ=MONTHLY;BYMONTHDAY=${new Date(at).getDate()}`;
    case 'yearly': return 'FREQ=YEARLY';
    default: return null;
  }
}
