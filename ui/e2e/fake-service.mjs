// A fake vetrio service for trying the client and for the browser tests: accounts, bearer tokens,
// todos, a deterministic recognizer for ingest, stored images and the health path, all in memory,
// on the loopback range only (127.0.0.1 unless told another 127.x address). Tests steer it (delays, statuses, malformed bodies, hangs, dropped
// connections, refused cross-origin access) in process or through POST /__control.
//
//   node ui/e2e/fake-service.mjs [--host 127.0.0.1] [--port 8787] [--model-configured]
//
// Steering endpoints (not cross-origin, for tests and scripts):
//   POST /__control  one rule, {rules: [...]}, or {modelConfigured: bool}   (see `control` below)
//   POST /__reset    forgets accounts, items, images, rules and the request log
//   POST /__seed     {username, password?, displayName?, ai?, todos?: [records]} -> {token, user}
//                    (each seed starts another session of the account, as a desktop sign-in)
//   GET  /__requests {requests: [{method, path, headers, body}]}  (GET /api/events apart: streamRequests)
//
// Live changes as vetrio-service has them: every write transaction raises the account's list
// version, each item carries the version of its last write, GET /api/todos answers `since` deltas
// (with ETag and If-None-Match, gzip when asked), PATCH and DELETE honour If-Match (412), and
// GET /api/events is a text/event-stream with a keepalive every `keepaliveMs`. Fault scripts for
// it: dropStreams(), refuseStreams(on), endSession(token), forgetDeletions(username), and the
// `otherDevice` rule (see `control`).
//
// Rescheduling as vetrio-service has it: a deleted item stays restorable (POST /api/todos/:id/restore),
// a time in 时间原文 is read when an item is saved without timeMillis (readTimeWords: the phrases
// the tests use only), items carry a checked `repeat` rule, and completing a repeating item moves
// it to its next time (nextOccurrence: the rule kinds the tests use).

import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { gzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const LOOPBACK = /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;
const BODY_LIMIT = 64 * 1024 * 1024;
const EXPIRED = '登录已过期，请重新登录';
const IMPORT_LIMIT = 48 * 1024 * 1024;
// The desktop client's own origins: a sign-in from one of them is a desktop session.
const CLIENT_ORIGINS = ['vetrio://localhost', 'http://vetrio.localhost'];
/** The item fields a write body may carry besides its pictures. */
export const TODO_FIELDS = [
  'content', 'timeMillis', 'timeText', 'location', 'importance', 'necessity', 'note', 'completedAt', 'sourceText', 'repeat',
];

const DAY = 86_400_000;
const NUMERALS = { 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9, 十: 10, 十一: 11, 十二: 12 };
const TIME_WORDS = /(今天|明天|后天)(上午|中午|下午|晚上|早上)?(\d{1,2}|十[一二]?|[一二两三四五六七八九])(?:点|时)(半|(\d{1,2})分)?/;

/**
 * The time `words` name, read as vetrio-service reads a saved item's 时间原文 (null when none).
 * A stand-in that knows only the phrases the stories and the contract test use: 今天/明天/后天,
 * an optional 上午/中午/下午/晚上/早上, and an hour "N点" (digits or 一 to 十二) with 半 or "M分".
 */
export function readTimeWords(words, at = Date.now()) {
  const match = TIME_WORDS.exec(String(words ?? ''));
  if (!match) return null;
  const [, day, period, hourText, half, minuteText] = match;
  let hour = /^\d+$/.test(hourText) ? Number(hourText) : NUMERALS[hourText];
  if ((period === '下午' || period === '晚上') && hour < 12) hour += 12;
  if (hour > 23) return null;
  const minute = half === '半' ? 30 : minuteText ? Number(minuteText) : 0;
  if (minute > 59) return null;
  const now = new Date(at);
  const ahead = { 今天: 0, 明天: 1, 后天: 2 }[day];
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + ahead, hour, minute).getTime();
}

const RULE_KEYS = ['FREQ', 'INTERVAL', 'BYDAY', 'BYMONTHDAY', 'BYMONTH', 'COUNT', 'UNTIL'];
const RULE_DAYS = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA']; // by Date#getDay()

/** The parts of an RRULE value ({ FREQ, INTERVAL, ... } as texts), or null when it is not one. */
function ruleParts(value) {
  if (typeof value !== 'string') return null;
  const parts = {};
  for (const part of value.trim().toUpperCase().split(';')) {
    const [key, text, extra] = part.split('=');
    if (!RULE_KEYS.includes(key) || !text || extra !== undefined || key in parts) return null;
    parts[key] = text;
  }
  const checks = {
    FREQ: (v) => ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'].includes(v),
    INTERVAL: (v) => /^[1-9]\d{0,2}$/.test(v),
    COUNT: (v) => /^[1-9]\d{0,3}$/.test(v),
    BYDAY: (v) => v.split(',').every((d) => /^([+-]?[1-5])?(MO|TU|WE|TH|FR|SA|SU)$/.test(d)),
    BYMONTHDAY: (v) => v.split(',').every((d) => /^-?\d{1,2}$/.test(d) && Number(d) !== 0 && Math.abs(Number(d)) <= 31),
    BYMONTH: (v) => v.split(',').every((d) => /^\d{1,2}$/.test(d) && Number(d) >= 1 && Number(d) <= 12),
    UNTIL: (v) => /^\d{8}(T\d{6}Z?)?$/.test(v),
  };
  if (!parts.FREQ) return null;
  return Object.entries(parts).every(([key, text]) => checks[key](text)) ? parts : null;
}

/** `value` (an RRULE value or null) in normal form; a 400 when it is no rule. */
function normalRule(value) {
  if (value === null) return null;
  const parts = ruleParts(value);
  if (!parts) throw new HttpError(400, '重复规则无法识别');
  return RULE_KEYS.filter((key) => key in parts).map((key) => `${key}=${parts[key]}`).join(';');
}

// The last moment an UNTIL allows: a UTC time ("…Z"), a local time, or the end of a local date.
function untilOf(text) {
  const [y, mo, d, h, mi, se] = [0, 4, 6, 9, 11, 13].map((at, i) => Number(text.slice(at, at + (i ? 2 : 4))));
  if (text.length === 8) return new Date(y, mo - 1, d + 1).getTime() - 1;
  return text.endsWith('Z') ? Date.UTC(y, mo - 1, d, h, mi, se) : new Date(y, mo - 1, d, h, mi, se).getTime();
}

function sameTimeOfDay(date, year, month, day) {
  return new Date(year, month, day, date.getHours(), date.getMinutes(), date.getSeconds(), date.getMilliseconds());
}

/**
 * The next time of `rule` strictly after `bound`, the series starting at `start` (its time of day
 * kept); null when the rule has ended (UNTIL). The rule kinds the stories use: DAILY, WEEKLY (with
 * or without BYDAY), MONTHLY by BYMONTHDAY and YEARLY, each with INTERVAL; COUNT is not counted.
 */
function nextOccurrence(rule, start, bound) {
  const parts = ruleParts(rule);
  if (!parts) return null;
  const interval = Number(parts.INTERVAL || 1);
  const first = new Date(start);
  const until = parts.UNTIL ? untilOf(parts.UNTIL) : Infinity;
  const ok = (millis) => (millis > bound ? (millis <= until ? millis : null) : undefined);
  if (parts.FREQ === 'DAILY' || parts.FREQ === 'WEEKLY') {
    const days = parts.BYDAY ? parts.BYDAY.split(',').map((d) => RULE_DAYS.indexOf(d.slice(-2))) : [first.getDay()];
    const mondayOf = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7)).getTime();
    for (let k = 1; k < 3700 * interval; k += 1) {
      const candidate = sameTimeOfDay(first, first.getFullYear(), first.getMonth(), first.getDate() + k);
      if (parts.FREQ === 'DAILY' ? k % interval !== 0 : !days.includes(candidate.getDay())) continue;
      if (parts.FREQ === 'DAILY' && parts.BYDAY && !days.includes(candidate.getDay())) continue;
      if (parts.FREQ === 'WEEKLY' && Math.round((mondayOf(candidate) - mondayOf(first)) / (7 * DAY)) % interval !== 0) continue;
      const found = ok(candidate.getTime());
      if (found !== undefined) return found;
    }
    return null;
  }
  const step = parts.FREQ === 'MONTHLY' ? interval : 12 * interval;
  const wanted = parts.FREQ === 'MONTHLY' && parts.BYMONTHDAY ? Number(parts.BYMONTHDAY.split(',')[0]) : first.getDate();
  for (let k = 0; k < 1200; k += 1) {
    const months = first.getMonth() + k * step;
    const length = new Date(first.getFullYear(), months + 1, 0).getDate();
    const day = wanted < 0 ? length + 1 + wanted : wanted;
    if (day < 1 || day > length) continue;
    const found = ok(sameTimeOfDay(first, first.getFullYear(), months, day).getTime());
    if (found !== undefined) return found;
  }
  return null;
}

function corsHeaders(origin) {
  return {
    'Access-Control-Allow-Origin': origin || '*',
    'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept, If-Match, If-None-Match, Last-Event-ID',
    'Access-Control-Expose-Headers': 'ETag',
    // No preflight caching, so a rule that refuses cross-origin access applies at once.
    'Access-Control-Max-Age': '0',
    Vary: 'Origin',
  };
}

/** An answer that is a file to save: its type, its name for Content-Disposition, its text. */
class FileAnswer {
  constructor(type, name, text) {
    this.type = type;
    this.name = name;
    this.text = text;
  }
}

// The kind of client a sign-in comes from, by its Origin, as vetrio-service tells them apart.
function clientKind(origin) {
  if (!origin) return 'other';
  return CLIENT_ORIGINS.includes(origin.toLowerCase()) ? 'desktop' : 'browser';
}

// The calendar text of `todos`: one event for each item with a time.
function calendarOf(todos) {
  const stamp = (millis) => new Date(millis).toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');
  const escape = (value) => String(value ?? '').replace(/[\\;,]/g, (c) => `\\${c}`).replace(/\r?\n/g, '\\n');
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//vetrio fake//CN'];
  for (const todo of todos) {
    if (typeof todo.timeMillis !== 'number') continue;
    lines.push('BEGIN:VEVENT', `UID:${todo.id}@vetrio`, `DTSTAMP:${stamp(Date.now())}`, `DTSTART:${stamp(todo.timeMillis)}`,
      `SUMMARY:${escape(todo.content)}`, ...(todo.repeat ? [`RRULE:${todo.repeat}`] : []), 'END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  return `${lines.join('\r\n')}\r\n`;
}

class HttpError extends Error {
  constructor(status, message, extra = null, headers = {}) {
    super(message);
    this.status = status;
    this.extra = extra; // more members of the error answer
    this.headers = headers;
  }
}

/** An answer with headers of its own; a null body is none at all (304). */
class Answer {
  constructor(body, headers = {}) {
    this.body = body;
    this.headers = headers;
  }
}

// The entity tags of an If-Match or If-None-Match header: "*" or a comma list of quoted tags.
function tagsOf(header) {
  return String(header || '').split(',').map((tag) => tag.trim().replace(/^W\//, '')).filter(Boolean);
}

// The body size above which a list answer is compressed for a client that takes gzip.
const GZIP_ABOVE = 1024;

function takesGzip(header) {
  return String(header || '').split(',').some((part) => {
    const [name, ...params] = part.trim().toLowerCase().split(';');
    if (name !== 'gzip' && name !== '*') return false;
    const q = params.map((p) => p.trim()).find((p) => p.startsWith('q='));
    return !q || Number(q.slice(2)) > 0;
  });
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

function publicUser(user) {
  const answer = { id: user.id, username: user.username, displayName: user.displayName };
  if (user.ai) answer.ai = { ...user.ai };
  return answer;
}

function aiRecord(value) {
  if (!value || typeof value !== 'object') return null;
  return { baseUrl: text(value.baseUrl), model: text(value.model), apiKey: text(value.apiKey) };
}

// The ingest answer of vetrio-service where no model can be reached, as in these tests: an
// account with complete model settings is read by the offline parser, and the answer says why.
function ingestAnswer(user, count) {
  const ai = user.ai;
  if (ai && ai.baseUrl && ai.model && ai.apiKey) {
    return { count, recognizer: 'offline', fallback: 'unreachable', notice: '连不上模型接口，已用离线识别记下' };
  }
  return { count, recognizer: 'offline' };
}

// The recognizer: one item per piece of text between "；", ";", "。" and line breaks.
function recognize(sentence) {
  const source = sentence.trim();
  return source
    .split(/[；;。\r\n]+/)
    .map((piece) => piece.trim())
    .filter(Boolean)
    .map((content) => ({
      content,
      sourceText: source,
      importance: /重要|紧急/.test(content) ? 'high' : 'medium',
      necessity: /必须|一定/.test(content) ? 'must' : 'should',
      timeMillis: null,
      timeText: null,
      location: null,
      note: null,
      completedAt: null,
    }));
}

/**
 * Starts the fake service on `host`:`port` (0 picks a free port); `host` must be a loopback
 * address. Resolves to a handle:
 * { url, port, close(), reset(), control(rule), clearRules(), seed(account), requests, modelConfigured }.
 */
export async function startFakeService({ host = '127.0.0.1', port = 8787, modelConfigured = false, keepaliveMs = 25000 } = {}) {
  if (!LOOPBACK.test(host)) throw new Error(`the fake service listens on loopback addresses only, not ${host}`);
  let users;
  let tokens;
  let images;
  let rules;
  let requests;
  let streamRequests;
  let nextId;
  let refusingStreams;
  const hanging = new Set();
  // The open event streams: { res, user, token, timer }.
  const streams = new Set();

  function reset() {
    users = new Map();
    tokens = new Map();
    images = new Map();
    rules = [];
    requests = [];
    streamRequests = [];
    nextId = 1;
    refusingStreams = false;
    for (const res of hanging) res.destroy();
    hanging.clear();
    closeStreams(() => true);
  }

  // Closes the streams `which` picks: cleanly (the session ended), or `abrupt`ly as a lost connection.
  function closeStreams(which, abrupt = true) {
    for (const stream of [...streams]) {
      if (!which(stream)) continue;
      streams.delete(stream);
      clearInterval(stream.timer);
      if (abrupt) stream.res.destroy();
      else stream.res.end();
    }
  }
  reset();

  const newId = (prefix) => `${prefix}${nextId++}`;

  // One write transaction of `user`: the list version goes up by one, the open streams hear of it.
  function bump(user) {
    user.version += 1;
    if (!user.announce) {
      user.announce = setImmediate(() => {
        user.announce = null;
        for (const stream of streams) if (stream.user === user) sendChange(stream);
      });
    }
    return user.version;
  }

  function sendChange(stream) {
    const version = stream.user.version;
    stream.res.write(`id: ${version}\nevent: change\ndata: ${JSON.stringify({ version })}\n\n`);
  }

  // GET /api/events: the stream of the account's list versions, until the session ends.
  function openStream(req, res, cors) {
    let user;
    try {
      user = userOf(req);
    } catch (error) {
      res.writeHead(error.status, { ...cors, 'Content-Type': 'application/json; charset=utf-8' });
      return res.end(JSON.stringify({ error: error.message }));
    }
    const mine = [...streams].filter((stream) => stream.user === user);
    if (mine.length >= 16) closeStreams((stream) => stream === mine[0]);
    res.writeHead(200, {
      ...cors,
      'Content-Type': 'text/event-stream',
      'Cache-Control': 'no-store',
      'X-Accel-Buffering': 'no',
    });
    const stream = { res, user, token: req.token, timer: null };
    stream.timer = setInterval(() => res.write(': keepalive\n\n'), service.keepaliveMs);
    streams.add(stream);
    res.on('close', () => {
      clearInterval(stream.timer);
      streams.delete(stream);
    });
    if (req.headers['last-event-id'] !== String(user.version)) sendChange(stream);
    else res.write(': \n\n'); // the headers go out now; no event until the next change
    return undefined;
  }

  // The If-Match precondition of a write to `todo`: nothing is written when it fails.
  function checkIfMatch(req, todo) {
    const header = req.headers['if-match'];
    if (header === undefined) return;
    const tags = tagsOf(header);
    if (tags.includes('*') || tags.includes(`"${todo.version}"`)) return;
    throw new HttpError(412, '这条待办已在其他设备上改过', { todo }, { ETag: `"${todo.version}"` });
  }

  // GET /api/todos with or without `since`.
  function listAnswer(req, user, query) {
    const headers = { 'Cache-Control': 'no-store', Vary: 'Accept-Encoding' };
    const all = [...user.todos.values()];
    if (!query.has('since')) {
      const tag = `"${user.id}.${user.version}"`;
      const wanted = tagsOf(req.headers['if-none-match']);
      headers.ETag = tag;
      if (wanted.includes('*') || wanted.includes(tag)) return new Answer(null, headers);
      return new Answer({ todos: all, version: user.version }, headers);
    }
    const since = query.get('since');
    if (!/^\d+$/.test(since) || !Number.isSafeInteger(Number(since))) throw new HttpError(400, 'since 应为非负整数');
    const from = Number(since);
    if (from > user.version || from < user.forgottenBelow) {
      return new Answer({ todos: all, deleted: [], version: user.version, full: true }, headers);
    }
    const todos = all.filter((todo) => todo.version > from);
    const deleted = [...user.deleted].filter(([, at]) => at > from).map(([id]) => id);
    return new Answer({ todos, deleted, version: user.version }, headers);
  }

  function createAccount({ username, password, displayName, ai }) {
    const user = {
      id: newId('u'),
      username,
      password,
      displayName: displayName || '',
      ai: aiRecord(ai),
      todos: new Map(),
      version: 0, // the list version: raised by every write transaction
      deleted: new Map(), // id -> version of the deletion
      trash: new Map(), // id -> the deleted item, restorable
      appPasswords: [], // { id, name, createdAt, lastUsed } (the passwords themselves are not kept)
      forgottenBelow: 0, // a `since` below this is answered with the full list
      announce: null, // the change event waiting to go out (several writes in a burst are one)
    };
    users.set(username, user);
    return user;
  }

  // A session of `user` started by `req` (none for a seeded one: a desktop sign-in from here).
  function issueToken(user, req = null) {
    const token = randomBytes(18).toString('base64url');
    const now = Date.now();
    const address = req ? String(req.socket.remoteAddress || '').replace(/^::ffff:/, '') : '127.0.0.1';
    tokens.set(token, {
      username: user.username,
      id: randomBytes(9).toString('base64url'),
      kind: req ? clientKind(req.headers.origin) : 'desktop',
      address,
      signedInFrom: address,
      createdAt: now,
      lastUsed: now,
    });
    return token;
  }

  // Ends the session of `token`: it is forgotten and its event streams close.
  function endSession(token) {
    tokens.delete(token);
    closeStreams((stream) => stream.token === token, false);
  }

  function sessionsOf(user, current) {
    return [...tokens.entries()]
      .filter(([, session]) => session.username === user.username)
      .map(([token, session]) => ({
        id: session.id, kind: session.kind, address: session.address, signedInFrom: session.signedInFrom,
        createdAt: session.createdAt, lastUsed: session.lastUsed, current: token === current,
      }));
  }

  // The export file of `user`, in the service's format: every item with its pictures in base64.
  function exportOf(user) {
    const todos = [...user.todos.values()].map((todo) => {
      const record = { ...todo };
      const urls = Array.isArray(todo.imageUrls) ? todo.imageUrls : [];
      delete record.imageUrls;
      delete record.imageUrl;
      record.pictures = urls
        .map((url) => images.get(url.slice('/api/images/'.length)))
        .filter(Boolean)
        .map((image) => ({ mime: 'image/png', base64: image.bytes.toString('base64') }));
      return record;
    });
    return { format: 'vetrio-export', version: 1, exportedAt: Date.now(), user: { username: user.username, displayName: user.displayName ?? '' }, todos };
  }

  // Takes in the items of an export file; returns how many were added.
  function importInto(user, body) {
    if (body.format !== 'vetrio-export' || !Array.isArray(body.todos)) throw new HttpError(400, '导入文件不是理迅的导出文件');
    const records = body.todos.filter((record) => record && typeof record === 'object' && text(record.content).trim());
    if (records.length !== body.todos.length) throw new HttpError(400, '导入文件里有内容为空的待办');
    const version = records.length ? bump(user) : user.version;
    for (const record of records) {
      const fields = Object.fromEntries(TODO_FIELDS.filter((key) => key in record).map((key) => [key, record[key]]));
      const todo = addTodo(user, fields, { version });
      const pictures = Array.isArray(record.pictures)
        ? record.pictures.map((p) => p && p.base64).filter((b) => typeof b === 'string' && b)
        : [];
      if (pictures.length) applyTodoBody(user, todo, { imagesBase64: pictures });
    }
    return records.length;
  }

  function storeImages(user, list) {
    return list.map((base64) => {
      const id = newId('img');
      images.set(id, { owner: user.username, bytes: Buffer.from(String(base64), 'base64') });
      return `/api/images/${id}`;
    });
  }

  function applyTodoBody(user, todo, body) {
    for (const key of TODO_FIELDS) if (key in body) todo[key] = body[key];
    todo.updatedAt = Date.now();
    if ('imagesBase64' in body || 'imageBase64' in body) {
      const list = Array.isArray(body.imagesBase64) && body.imagesBase64.length
        ? body.imagesBase64.slice(0, 4)
        : body.imageBase64 ? [body.imageBase64] : [];
      todo.imageUrls = storeImages(user, list);
      if (todo.imageUrls.length) todo.imageUrl = todo.imageUrls[0];
      else delete todo.imageUrl;
    }
    return todo;
  }

  // Items written through the interface carry every field, as vetrio-service's do; seeded records
  // stay as given, like items another client wrote.
  function addTodo(user, record, { seeded = false, version = user.version } = {}) {
    const now = Date.now();
    const fields = seeded ? { completedAt: null } : {
      content: '', timeMillis: null, timeText: null, location: null, note: null, importance: 'medium',
      necessity: 'should', completedAt: null, sourceText: null, repeat: null, lastCompletedAt: null, imageUrls: [], updatedAt: now,
    };
    const todo = { id: newId('t'), ...fields, createdAt: now, ...record, version };
    todo.id = String(todo.id);
    user.deleted.delete(todo.id);
    user.todos.set(todo.id, todo);
    return todo;
  }

  function seed({ username, password = 'secret1', displayName = '', ai = null, todos = [] }) {
    const user = users.get(username) || createAccount({ username, password, displayName, ai });
    const version = todos.length ? bump(user) : user.version;
    for (const record of todos) addTodo(user, record, { seeded: true, version });
    return { token: issueToken(user), user: publicUser(user) };
  }

  // The signed-in user of `req` (its session marked used); `req.token` is its token after this.
  function userOf(req) {
    const match = /^Bearer (.+)$/.exec(req.headers.authorization || '');
    const session = match && tokens.get(match[1]);
    const user = session && users.get(session.username);
    if (!user) throw new HttpError(401, EXPIRED);
    session.lastUsed = Date.now();
    session.address = String(req.socket.remoteAddress || '').replace(/^::ffff:/, '');
    req.token = match[1];
    return user;
  }

  function todoOf(user, id) {
    const todo = user.todos.get(id);
    if (!todo) throw new HttpError(404, '待办不存在');
    return todo;
  }

  // The write body of a create (`todo` null) or change: the repeat rule in normal form, the time
  // read from the words when timeText comes without timeMillis, and a 400 (nothing written) for a
  // bad rule or a rule without a time. `precondition` runs after the rule is read.
  function checkedWrite(todo, body, precondition = () => {}) {
    const written = { ...body };
    if ('repeat' in written) written.repeat = normalRule(written.repeat);
    precondition();
    if (!('timeMillis' in written) && typeof written.timeText === 'string') {
      const found = readTimeWords(written.timeText);
      if (found !== null) written.timeMillis = found;
    }
    const repeat = 'repeat' in written ? written.repeat : todo?.repeat ?? null;
    const time = 'timeMillis' in written ? written.timeMillis : todo?.timeMillis ?? null;
    if (repeat && (typeof time !== 'number' || !time)) throw new HttpError(400, '重复的待办需要一个时间');
    return written;
  }

  // A completion of a repeating item moves it to its next time after max(its time, now): returns
  // the time it had (null when nothing moved: no completion, no rule, or the rule has ended).
  // `before`: the item as the write found it. A completion naming the due it completes
  // (`completesDue`) that is no longer the item's time completes nothing again: another device
  // completed that occurrence first; the item stays as it is.
  function advance(todo, written, before) {
    if (written.completedAt === null || written.completedAt === undefined || !todo.repeat || typeof todo.timeMillis !== 'number') return null;
    if (typeof written.completesDue === 'number' && written.completesDue !== before.timeMillis) {
      todo.completedAt = before.completedAt;
      return typeof before.timeMillis === 'number' && before.timeMillis > written.completesDue ? written.completesDue : null;
    }
    const next = nextOccurrence(todo.repeat, todo.timeMillis, Math.max(todo.timeMillis, Date.now()));
    if (next === null) return null;
    const from = todo.timeMillis;
    Object.assign(todo, { timeMillis: next, completedAt: null, lastCompletedAt: written.completedAt });
    return from;
  }

  // The service's own routes; returns [status, body object] or a Buffer answer for images.
  function route(req, path, body, query = new URLSearchParams()) {
    const method = req.method;
    if (method === 'GET' && path === '/api/health') return [200, { ok: true, modelConfigured: service.modelConfigured }];

    if (method === 'POST' && (path === '/api/auth/register' || path === '/api/auth/login')) {
      const username = text(body.username).trim();
      const password = text(body.password);
      if (path === '/api/auth/register') {
        if (username.length < 2 || username.length > 24) throw new HttpError(400, '用户名需要 2 到 24 个字符');
        if (password.length < 6) throw new HttpError(400, '密码至少 6 位');
        if (users.has(username)) throw new HttpError(409, '用户名已被注册');
        const user = createAccount({ username, password, displayName: text(body.displayName).trim() });
        return [200, { token: issueToken(user, req), user: publicUser(user) }];
      }
      const user = users.get(username);
      if (!user || user.password !== password) throw new HttpError(401, '用户名或密码错误');
      return [200, { token: issueToken(user, req), user: publicUser(user) }];
    }

    if (method === 'POST' && path === '/api/auth/logout') {
      userOf(req);
      endSession(req.token);
      return [200, { ok: true }];
    }

    if (method === 'GET' && path === '/api/me/sessions') {
      const user = userOf(req);
      return [200, { sessions: sessionsOf(user, req.token) }];
    }

    // Passwords for calendar apps: made here, shown once, listed without the password, deleted.
    if (path === '/api/app-passwords' && (method === 'GET' || method === 'POST')) {
      const user = userOf(req);
      if (method === 'GET') return [200, { appPasswords: user.appPasswords }];
      const name = text(body.name).trim();
      if (!name) throw new HttpError(400, '请给应用密码起个名字');
      if (user.appPasswords.length >= 50) throw new HttpError(400, '应用密码太多，请先删除不用的');
      const made = { id: String(user.appPasswords.length + 1 + Math.floor(Math.random() * 1e6)), name, createdAt: Date.now(), lastUsed: null };
      user.appPasswords.push(made);
      const password = Array.from({ length: 8 }, () => Math.floor(Math.random() * 0x10000).toString(16).padStart(4, '0')).join('-');
      return [200, { ...made, password }];
    }
    const appPassword = /^\/api\/app-passwords\/([^/]+)$/.exec(path);
    if (appPassword && method === 'DELETE') {
      const user = userOf(req);
      const at = user.appPasswords.findIndex((p) => p.id === decodeURIComponent(appPassword[1]));
      if (at < 0) throw new HttpError(404, '没有这个应用密码');
      user.appPasswords.splice(at, 1);
      return [200, { ok: true }];
    }

    if (method === 'POST' && path === '/api/me/sessions/others/logout') {
      const user = userOf(req);
      let ended = 0;
      for (const [token, session] of tokens) {
        if (session.username !== user.username || token === req.token) continue;
        endSession(token);
        ended += 1;
      }
      return [200, { ok: true, ended }];
    }

    if (method === 'GET' && path === '/api/me/export') {
      const user = userOf(req);
      return [200, new FileAnswer('application/json; charset=utf-8', 'vetrio-export.json', JSON.stringify(exportOf(user)))];
    }

    if (method === 'GET' && path === '/api/me/export.ics') {
      const user = userOf(req);
      return [200, new FileAnswer('text/calendar; charset=utf-8', 'vetrio-export.ics', calendarOf([...user.todos.values()]))];
    }

    if (method === 'POST' && path === '/api/me/import') {
      const user = userOf(req);
      return [200, { ok: true, count: importInto(user, body) }];
    }

    if (method === 'POST' && path === '/api/auth/password') {
      const user = userOf(req);
      if (user.password !== text(body.oldPassword)) throw new HttpError(401, '原密码不正确');
      if (text(body.newPassword).length < 6) throw new HttpError(400, '新密码至少 6 位');
      user.password = body.newPassword;
      return [200, { ok: true }];
    }

    if (method === 'PATCH' && path === '/api/me') {
      const user = userOf(req);
      if (typeof body.displayName === 'string') user.displayName = body.displayName.trim();
      if ('ai' in body) user.ai = aiRecord(body.ai);
      const answer = { displayName: user.displayName };
      if (user.ai) answer.ai = { ...user.ai };
      return [200, answer];
    }

    if (path === '/api/todos') {
      const user = userOf(req);
      if (method === 'GET') return [200, listAnswer(req, user, query)];
      if (method === 'POST') {
        if (!text(body.content).trim()) throw new HttpError(400, '内容不能为空');
        const written = checkedWrite(null, body);
        const todo = applyTodoBody(user, addTodo(user, {}, { version: bump(user) }), written);
        return [200, new Answer({ ok: true, todo }, { ETag: `"${todo.version}"` })];
      }
    }

    const restorePath = /^\/api\/todos\/([^/]+)\/restore$/.exec(path);
    if (method === 'POST' && restorePath) {
      const user = userOf(req);
      const id = decodeURIComponent(restorePath[1]);
      const todo = user.trash.get(id);
      if (!todo || user.todos.has(id)) throw new HttpError(404, '这条待办已无法恢复');
      user.trash.delete(id);
      user.deleted.delete(id);
      todo.version = bump(user);
      user.todos.set(id, todo);
      return [200, new Answer({ ok: true, todo }, { ETag: `"${todo.version}"` })];
    }

    const todoPath = /^\/api\/todos\/([^/]+)$/.exec(path);
    if (todoPath) {
      const user = userOf(req);
      const id = decodeURIComponent(todoPath[1]);
      if (method === 'PATCH') {
        const todo = todoOf(user, id);
        const written = checkedWrite(todo, body, () => checkIfMatch(req, todo));
        const before = { timeMillis: todo.timeMillis, completedAt: todo.completedAt };
        todo.version = bump(user);
        applyTodoBody(user, todo, written);
        const advancedFrom = advance(todo, written, before);
        const answer = advancedFrom === null ? { ok: true, todo } : { ok: true, todo, advancedFrom };
        return [200, new Answer(answer, { ETag: `"${todo.version}"` })];
      }
      if (method === 'DELETE') {
        const todo = todoOf(user, id);
        checkIfMatch(req, todo);
        user.todos.delete(id);
        user.trash.set(id, todo);
        user.deleted.set(id, bump(user));
        return [200, { ok: true }];
      }
    }

    if (method === 'POST' && path === '/api/ingest') {
      const user = userOf(req);
      if (Array.isArray(body.images) && body.images.length) {
        if (!body.images.every((image) => typeof image === 'string' && image)) {
          throw new HttpError(400, '图片格式不对');
        }
        const version = bump(user);
        const at = new Date();
        const when = `${at.getMonth() + 1}月${at.getDate()}日 ${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
        body.images.forEach((image, index) => {
          const [url] = storeImages(user, [image]);
          addTodo(user, {
            content: `图片待办 · ${when}${index ? ` (${index + 1})` : ''}`, sourceText: null, importance: 'medium', necessity: 'should',
            timeMillis: null, timeText: null, location: null, note: null, imageUrls: [url], imageUrl: url,
          }, { version });
        });
        return [200, ingestAnswer(user, body.images.length)];
      }
      const items = recognize(text(body.text));
      if (!items.length) throw new HttpError(400, '没有可识别的内容');
      const version = bump(user);
      for (const item of items) addTodo(user, item, { version });
      return [200, ingestAnswer(user, items.length)];
    }

    const imagePath = /^\/api\/images\/([^/]+)$/.exec(path);
    if (method === 'GET' && imagePath) {
      const user = userOf(req);
      const image = images.get(decodeURIComponent(imagePath[1]));
      if (!image || image.owner !== user.username) throw new HttpError(404, '图片不存在');
      // "?size=thumb" is the thumbnail; this stand-in keeps no smaller copy and answers the picture.
      if (query.has('size') && query.get('size') !== 'thumb') throw new HttpError(400, 'size 只能是 thumb（缩略图），或不给出（原图）');
      return [200, image.bytes];
    }

    throw new HttpError(404, '没有这个接口');
  }

  function pathMatches(rule, path) {
    if (rule.path !== undefined) return rule.path === path;
    if (rule.pathPrefix !== undefined) return path.startsWith(rule.pathPrefix);
    return true;
  }

  function matchRule(method, path) {
    return rules.find((rule) => pathMatches(rule, path) && (!rule.method || rule.method.toUpperCase() === method));
  }

  /**
   * Adds a steering rule; the first rule that matches a request applies. Fields:
   *   path (exact pathname) or pathPrefix; method (any when absent);
   *   delayMs: wait before answering (also before a normal answer);
   *   status / body: answer with this status (200 when only body is given) and this body
   *     (a string is sent as it is, so malformed JSON is possible; an object as JSON);
   *   hang: never answer; drop: close the connection without an answer;
   *   noCors: answer without CORS headers (preflights for the path too), so browsers refuse it;
   *   otherDevice: fields another device writes to the item of the request's path (/api/todos/:id)
   *     just before the request is handled, as one write transaction (the item's version goes up,
   *     streams hear of it): with If-Match the request then gets its 412; {deleted: true} deletes it;
   *   once: the rule is used up by its first request.
   */
  function control(rule) {
    rules.push({ ...rule });
  }

  async function handleControl(req, res, path) {
    let body = {};
    if (req.method === 'POST') body = JSON.parse((await readBody(req)) || '{}');
    let answer = { ok: true };
    if (path === '/__reset') reset();
    else if (path === '/__requests') answer = { requests };
    else if (path === '/__seed') answer = seed(body);
    else if (path === '/__control') {
      if (typeof body.modelConfigured === 'boolean') service.modelConfigured = body.modelConfigured;
      for (const rule of Array.isArray(body.rules) ? body.rules : body.modelConfigured === undefined ? [body] : []) {
        control(rule);
      }
    } else throw new HttpError(404, 'unknown control path');
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(answer));
  }

  async function handle(req, res) {
    const url = new URL(req.url, `http://${host}`);
    const path = url.pathname;
    const origin = req.headers.origin;
    if (path.startsWith('/__')) return handleControl(req, res, path);

    const raw = req.method === 'GET' || req.method === 'OPTIONS' ? '' : await readBody(req);
    // The event stream is opened again whenever it drops, also by the pages of earlier stories:
    // its requests are logged apart, so that `requests` holds what a user's actions sent.
    const log = path === '/api/events' ? streamRequests : requests;
    log.push({
      method: req.method,
      path: path + url.search,
      headers: {
        authorization: req.headers.authorization,
        'content-type': req.headers['content-type'],
        accept: req.headers.accept,
        origin,
        'if-match': req.headers['if-match'],
      },
      body: raw,
    });

    if (req.method === 'OPTIONS') {
      const refused = rules.some((rule) => rule.noCors && pathMatches(rule, path));
      res.writeHead(204, refused ? {} : corsHeaders(origin));
      return res.end();
    }

    const rule = matchRule(req.method, path);
    if (rule?.once) rules.splice(rules.indexOf(rule), 1);
    const cors = rule?.noCors ? {} : corsHeaders(origin);
    if (rule?.delayMs) await new Promise((resolve) => setTimeout(resolve, rule.delayMs));
    if (rule?.hang) {
      hanging.add(res);
      res.on('close', () => hanging.delete(res));
      return undefined;
    }
    if (rule?.drop) return req.socket.destroy();
    if (rule?.otherDevice) writeFromElsewhere(req, path, rule.otherDevice);
    if (rule && (rule.status !== undefined || rule.body !== undefined)) {
      const payload = typeof rule.body === 'string' ? rule.body : rule.body === undefined ? '' : JSON.stringify(rule.body);
      res.writeHead(rule.status ?? 200, { ...cors, 'Content-Type': 'application/json; charset=utf-8' });
      return res.end(payload);
    }
    if (req.method === 'GET' && path === '/api/events') {
      if (refusingStreams) return req.socket.destroy();
      return openStream(req, res, cors);
    }

    let status;
    let answer;
    let headers = {};
    try {
      let body = {};
      if (path === '/api/me/import' && Buffer.byteLength(raw) > IMPORT_LIMIT) throw new HttpError(413, '导入文件超过 48 MiB');
      if (raw) {
        try {
          body = JSON.parse(raw);
        } catch {
          throw new HttpError(400, '请求体不是 JSON');
        }
        if (!body || typeof body !== 'object') body = {};
      }
      [status, answer] = route(req, path, body, url.searchParams);
    } catch (error) {
      if (!(error instanceof HttpError)) throw error;
      [status, answer] = [error.status, { error: error.message, ...error.extra }];
      headers = error.headers;
    }
    if (answer instanceof Answer) {
      headers = answer.headers;
      answer = answer.body;
      if (answer === null) {
        res.writeHead(304, { ...cors, ...headers });
        return res.end();
      }
    }
    if (answer instanceof FileAnswer) {
      res.writeHead(status, {
        ...cors,
        'Access-Control-Expose-Headers': 'Content-Disposition',
        'Content-Type': answer.type,
        'Content-Disposition': `attachment; filename="${answer.name}"`,
      });
      return res.end(answer.text);
    }
    if (Buffer.isBuffer(answer)) {
      res.writeHead(status, { ...cors, 'Content-Type': 'image/png', 'Content-Length': answer.length });
      return res.end(answer);
    }
    let payload = Buffer.from(JSON.stringify(answer));
    if (headers.Vary === 'Accept-Encoding' && payload.length > GZIP_ABOVE && takesGzip(req.headers['accept-encoding'])) {
      payload = gzipSync(payload);
      headers = { ...headers, 'Content-Encoding': 'gzip' };
    }
    res.writeHead(status, { ...cors, ...headers, 'Content-Type': 'application/json; charset=utf-8' });
    return res.end(payload);
  }

  // The `otherDevice` rule: the item of `path` changed (or deleted) by another device just now.
  function writeFromElsewhere(req, path, change) {
    const match = /^\/api\/todos\/([^/]+)$/.exec(path);
    const session = tokens.get(/^Bearer (.+)$/.exec(req.headers.authorization || '')?.[1]);
    const user = session && users.get(session.username);
    const todo = match && user?.todos.get(decodeURIComponent(match[1]));
    if (!todo) return;
    if (change.deleted) {
      user.todos.delete(todo.id);
      user.trash.set(todo.id, todo);
      user.deleted.set(todo.id, bump(user));
      return;
    }
    todo.version = bump(user);
    applyTodoBody(user, todo, change);
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (res.headersSent) return res.destroy();
      const status = error instanceof HttpError ? error.status : 500;
      res.writeHead(status, { ...corsHeaders(req.headers.origin), 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ error: error.message }));
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;

  const service = {
    url: `http://${host}:${actualPort}`,
    port: actualPort,
    modelConfigured,
    get requests() {
      return requests;
    },
    /** The requests of GET /api/events, in the same form (not in `requests`). */
    get streamRequests() {
      return streamRequests;
    },
    clearRequests() {
      requests = [];
      streamRequests = [];
    },
    reset,
    control,
    /** Drops every steering rule; accounts, items and the request log stay. */
    clearRules() {
      rules = [];
    },
    seed,
    /** The period of the streams' keepalive comments, for streams opened from now on. */
    keepaliveMs,
    /** Closes every open event stream (as a network that drops them); the sessions stay. */
    dropStreams() {
      closeStreams(() => true);
    },
    /** While on, every GET /api/events loses its connection before any answer. */
    refuseStreams(on = true) {
      refusingStreams = on;
    },
    /** How many event streams are open. */
    get openStreams() {
      return streams.size;
    },
    /** Ends the session of `token` (as an operator would): its streams close, its calls get 401. */
    endSession,
    /** Forgets the deletions of `username`'s account so far: an older `since` gets the full list. */
    forgetDeletions(username) {
      const user = users.get(username);
      if (!user) return;
      user.deleted.clear();
      user.forgottenBelow = user.version;
    },
    close() {
      closeStreams(() => true);
      for (const res of hanging) res.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return service;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new HttpError(413, '请求体太大'));
        req.destroy();
      } else chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function argument(name) {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const port = Number(argument('--port') ?? process.env.VETRIO_FAKE_PORT ?? 8787);
  const host = argument('--host') ?? '127.0.0.1';
  const service = await startFakeService({ host, port, modelConfigured: process.argv.includes('--model-configured') });
  console.log(`fake vetrio service listening on ${service.url}`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
