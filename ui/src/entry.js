// Editor entries: the blank entry, the entry made from an existing item, and the write body
// that creating or changing an item sends.

import { hasTime } from './queries.js';

/** The entry of "详细新建": empty content, medium importance, "should" necessity. */
export function blankEntry() {
  return { content: '', importance: 'medium', necessity: 'should' };
}

function pad(number, width) {
  return String(number).padStart(width, '0');
}

/**
 * `millis` as local date and time to the second, "YYYY-MM-DDTHH:MM:SS" (19 characters, 24-hour
 * clock, no zone, no fraction).
 */
export function localDateTime(millis) {
  const d = new Date(millis);
  const date = `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1, 2)}-${pad(d.getDate(), 2)}`;
  return `${date}T${pad(d.getHours(), 2)}:${pad(d.getMinutes(), 2)}:${pad(d.getSeconds(), 2)}`;
}

const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/;

function daysInMonth(year, month) {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

/**
 * Reads "YYYY-MM-DDTHH:MM:SS" (seconds optional) as local time; null when the text is not such a
 * date-time, or when it reads as exactly 0.
 * Example: in UTC, readLocalDateTime('1970-01-01T00:00:01') === 1000
 */
export function readLocalDateTime(value) {
  const match = LOCAL_DATE_TIME.exec(String(value ?? ''));
  if (!match) return null;
  const [year, month, day, hour, minute, second = 0] = match.slice(1).map((part) => Number(part ?? 0));
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  const date = new Date(year, month - 1, day, hour, minute, second);
  // The Date constructor maps years 0 to 99 onto 1900 to 1999.
  if (year < 100) date.setFullYear(year);
  const millis = date.getTime();
  return Number.isNaN(millis) || millis === 0 ? null : millis;
}

function present(value) {
  return value === null || value === undefined || value === '' ? null : value;
}

/**
 * The editor entry of an existing item: its texts, empty where it has none, its time as local
 * date-time text in `time` (empty without a time) and as loaded in `timeMillis`, its ratings
 * unchanged even when absent.
 */
export function entryFromTodo(todo) {
  return {
    content: todo.content ?? '',
    timeText: todo.timeText || '',
    time: hasTime(todo.timeMillis) ? localDateTime(todo.timeMillis) : '',
    location: todo.location || '',
    importance: todo.importance,
    necessity: todo.necessity,
    note: todo.note || '',
    // The loaded time itself, sent back while `time` still shows it: reading the local text back
    // is ambiguous in the hour that repeats when summer time ends, and drops fractions of a second.
    timeMillis: hasTime(todo.timeMillis) ? todo.timeMillis : null,
    // The repeat rule, for an item that has the member (a service without repeats sends none).
    ...(Object.hasOwn(todo, 'repeat') ? { repeat: todo.repeat || null } : {}),
  };
}

// The time to send for `source`: the loaded time while the entry's time text still names it,
// else the text read as local date and time.
function sentTime(source) {
  if (present(source.time) === null) return null;
  const loaded = source.timeMillis;
  if (hasTime(loaded) && localDateTime(loaded) === source.time) return loaded;
  return readLocalDateTime(source.time);
}

/** The local date "YYYY-MM-DD" of `millis`. */
function localDate(millis) {
  return localDateTime(millis).slice(0, 10);
}

/**
 * The entry's time text after a quick choice at `at`: "today", "tomorrow" or "monday" (the Monday
 * of next week) keep the entry's time of day (09:00 without one); "clear" empties it.
 * Example: quickTime('tomorrow', '', <2025-03-10 12:00>) === '2025-03-11T09:00:00'
 */
export function quickTime(choice, time, at) {
  if (choice === 'clear') return '';
  const current = new Date(at);
  const ahead = { today: 0, tomorrow: 1, monday: 7 - ((current.getDay() + 6) % 7) }[choice];
  if (ahead === undefined) return time || '';
  const day = new Date(current.getFullYear(), current.getMonth(), current.getDate() + ahead, 12);
  const clock = typeof time === 'string' && time.length >= 16 ? time.slice(11) : '09:00:00';
  return `${localDate(day.getTime())}T${clock}`;
}

/**
 * The entry's time text after the date control shows `date` ("YYYY-MM-DD", or '') and the time
 * control `clock` ("HH:MM", or ''): a date alone takes the time of day 09:00, a time of day alone
 * today's date (`at`); the seconds of the time before stay while the time of day is the same.
 * Both empty: no time.
 */
export function pickedTime(time, date, clock, at) {
  if (!date && !clock) return '';
  const before = typeof time === 'string' ? time : '';
  const day = date || before.slice(0, 10) || localDate(at);
  const minute = clock || before.slice(11, 16) || '09:00';
  const seconds = before.slice(11, 16) === minute && before.length === 19 ? before.slice(16) : ':00';
  return `${day}T${minute}${seconds}`;
}

/**
 * The write body of one entry, nine members in this order. Only `content` is trimmed; other
 * texts go out as typed, empty ones as null. `timeText` falls back to the `time` text.
 * Example: todoBody({ content: ' a ', location: ' ' }).location === ' '
 */
export function todoBody(entry) {
  const source = entry ?? {};
  return {
    content: String(source.content ?? '').trim(),
    timeMillis: sentTime(source),
    timeText: present(source.timeText) ?? present(source.time),
    location: present(source.location),
    importance: present(source.importance) ?? 'medium',
    necessity: present(source.necessity) ?? 'should',
    note: present(source.note),
    imageBase64: null,
    imagesBase64: [],
  };
}

/**
 * The body that changes an existing item: the write body without the image fields, so that the
 * service, which leaves absent fields as they are, keeps the item's pictures.
 */
export function changeBody(entry) {
  const { imageBase64, imagesBase64, ...body } = todoBody(entry);
  if (entry && Object.hasOwn(entry, 'repeat')) body.repeat = entry.repeat || null;
  return body;
}

/**
 * The body that creates an item from `entry`: the write body, with `repeat` when the entry has a
 * rule, and without `timeMillis` when the entry has no time and the user did not clear one
 * (`timeCleared`), so that the service reads the time from `timeText`.
 */
export function createBody(entry) {
  const body = todoBody(entry);
  if (body.timeMillis === null && !entry?.timeCleared) delete body.timeMillis;
  if (entry?.repeat) body.repeat = entry.repeat;
  return body;
}
