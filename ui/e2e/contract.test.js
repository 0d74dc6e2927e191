// The fake service against the real one: the same requests to both, the same statuses and the
// same shapes of answer, so the fake the browser stories lean on cannot drift from vetrio-service.

import assert from 'node:assert/strict';
import { request } from 'node:http';
import { after, before, it } from 'node:test';
import { gunzipSync } from 'node:zlib';
import { sseParser } from '../src/sse.js';
import { startFakeService } from './fake-service.mjs';
import { startServiceProgram } from './real-service.mjs';

// The live-change cases below hold for the fake now; for vetrio-service they run when the
// browser stories do (VETRIO_E2E_SERVICE=real), once it answers them.
const LIVE_ON_REAL = process.env.VETRIO_E2E_SERVICE === 'real';

const ORIGIN = 'vetrio://localhost';
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAX+XDSwAAAABJRU5ErkJggg==';

let fake;
let real;
before(async () => {
  fake = await startFakeService({ port: 0 });
  real = await startServiceProgram();
});
after(async () => {
  await fake?.close();
  await real?.stop();
});

// The kind of every value, recursively: what a client can rely on, whatever the values are.
function shape(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return value.length ? [shape(value[0])] : [];
  if (typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, shape(value[key])]));
  }
  return typeof value;
}

async function call(base, method, path, { token, body, raw, headers = {} } = {}) {
  const response = await fetch(base + path, {
    method,
    headers: {
      Origin: ORIGIN,
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body !== undefined || raw !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
  });
  const type = response.headers.get('content-type') || '';
  const json = type.includes('json') ? await response.json().catch(() => undefined) : undefined;
  if (!type.includes('json')) await response.arrayBuffer();
  return {
    status: response.status,
    json,
    type: type.split(';')[0],
    allowOrigin: response.headers.get('access-control-allow-origin'),
  };
}

// Runs one story on a service; `step(name, answer)` records what it saw.
async function story(base) {
  const seen = [];
  const step = (name, answer) => {
    seen.push({ name, status: answer.status, shape: shape(answer.json), type: answer.type, allowOrigin: answer.allowOrigin });
    return answer.json;
  };
  step('health', await call(base, 'GET', '/api/health'));
  step('preflight', await call(base, 'OPTIONS', '/api/todos', { headers: { 'Access-Control-Request-Method': 'PATCH' } }));
  const amy = step('register', await call(base, 'POST', '/api/auth/register', { body: { username: 'amy', password: 'secret1', displayName: '艾米' } }));
  step('register again', await call(base, 'POST', '/api/auth/register', { body: { username: 'amy', password: 'secret1' } }));
  step('register short name', await call(base, 'POST', '/api/auth/register', { body: { username: 'a', password: 'secret1' } }));
  step('register short password', await call(base, 'POST', '/api/auth/register', { body: { username: 'bob', password: '123' } }));
  step('login wrong', await call(base, 'POST', '/api/auth/login', { body: { username: 'amy', password: 'nope' } }));
  step('login', await call(base, 'POST', '/api/auth/login', { body: { username: 'amy', password: 'secret1' } }));
  step('malformed', await call(base, 'POST', '/api/auth/login', { raw: '{"username":' }));
  const token = amy.token;
  step('me', await call(base, 'PATCH', '/api/me', { token, body: { displayName: '艾米', ai: { baseUrl: 'https://m.example/v1', model: 'm', apiKey: 'k' } } }));
  step('login with ai', await call(base, 'POST', '/api/auth/login', { body: { username: 'amy', password: 'secret1' } }));
  step('no todos', await call(base, 'GET', '/api/todos', { token }));
  step('no token', await call(base, 'GET', '/api/todos'));
  step('bad token', await call(base, 'GET', '/api/todos', { token: 'x'.repeat(43) }));
  step('create', await call(base, 'POST', '/api/todos', {
    token,
    body: {
      content: '交房租', timeMillis: 1_800_000_000_000, timeText: '明天', location: '银行', importance: 'high',
      necessity: 'must', note: '备注', imageBase64: null, imagesBase64: [PNG],
    },
  }));
  step('create empty', await call(base, 'POST', '/api/todos', { token, body: { content: '' } }));
  const listed = step('todos', await call(base, 'GET', '/api/todos', { token }));
  const item = listed.todos[0];
  step('picture', await call(base, 'GET', item.imageUrl, { token }));
  step('picture without token', await call(base, 'GET', item.imageUrl));
  step('toggle', await call(base, 'PATCH', `/api/todos/${encodeURIComponent(item.id)}`, { token, body: { completedAt: 1_800_000_100_000 } }));
  const toggled = step('after toggle', await call(base, 'GET', '/api/todos', { token }));
  assert.equal(toggled.todos[0].content, '交房租', `${base}: a PATCH of completedAt alone keeps the content`);
  assert.deepEqual(toggled.todos[0].imageUrls, item.imageUrls, `${base}: and the pictures`);
  step('ingest', await call(base, 'POST', '/api/ingest', { token, body: { text: '买牛奶；给王总回电话。交报告\n遛狗' } }));
  step('ingest nothing', await call(base, 'POST', '/api/ingest', { token, body: { text: ' ；\n' } }));
  step('ingest pictures', await call(base, 'POST', '/api/ingest', { token, body: { images: [PNG, PNG] } }));
  const all = step('all', await call(base, 'GET', '/api/todos', { token }));
  const bob = step('bob', await call(base, 'POST', '/api/auth/register', { body: { username: 'bob', password: 'secret2' } }));
  step("bob patches amy's", await call(base, 'PATCH', `/api/todos/${item.id}`, { token: bob.token, body: { content: 'x' } }));
  step("bob deletes amy's", await call(base, 'DELETE', `/api/todos/${item.id}`, { token: bob.token }));
  step("bob sees amy's picture", await call(base, 'GET', item.imageUrl, { token: bob.token }));
  step('delete', await call(base, 'DELETE', `/api/todos/${item.id}`, { token }));
  step('delete again', await call(base, 'DELETE', `/api/todos/${item.id}`, { token }));
  const sessions = step('sessions', await call(base, 'GET', '/api/me/sessions', { token }));
  step('sessions without token', await call(base, 'GET', '/api/me/sessions'));
  const ended = step('end others', await call(base, 'POST', '/api/me/sessions/others/logout', { token, body: {} }));
  const left = step('sessions after', await call(base, 'GET', '/api/me/sessions', { token }));
  step('password wrong', await call(base, 'POST', '/api/auth/password', { token, body: { oldPassword: 'x', newPassword: 'secret3' } }));
  step('password', await call(base, 'POST', '/api/auth/password', { token, body: { oldPassword: 'secret1', newPassword: 'secret3' } }));
  step('unknown', await call(base, 'GET', '/api/nope', { token }));
  step('logout', await call(base, 'POST', '/api/auth/logout', { token, body: {} }));
  step('after logout', await call(base, 'GET', '/api/todos', { token }));
  step('logout again', await call(base, 'POST', '/api/auth/logout', { token, body: {} }));
  const devices = {
    // Registration and two sign-ins: three sessions, this one (the registration's) current.
    before: sessions.sessions.map((s) => [s.kind, s.current]).sort(),
    ended: ended.ended,
    after: left.sessions.map((s) => [s.kind, s.current]),
  };
  return { seen, devices, contents: all.todos.map((t) => t.content), count: all.todos.length };
}

// A shape without the members named `keys`: for comparing with a vetrio-service that does not
// have them yet (the list versions, the repeat rules).
function without(value, keys) {
  if (Array.isArray(value)) return value.map((item) => without(item, keys));
  if (!value || typeof value !== 'object') return value;
  return Object.fromEntries(Object.entries(value).filter(([key]) => !keys.includes(key)).map(([key, v]) => [key, without(v, keys)]));
}
const withoutVersions = (value) => without(value, ['version']);

it('the fake and vetrio-service answer the same requests with the same statuses and shapes', async () => {
  const fromFake = await story(fake.url);
  const fromReal = await story(`http://127.0.0.1:${real.port}`);
  // Until vetrio-service has live changes its answers carry no versions: compared without them.
  const realHasVersions = Boolean(fromReal.seen.find((step) => step.name === 'no todos')?.shape?.version);
  if (!realHasVersions) for (const step of fromFake.seen) step.shape = withoutVersions(step.shape);
  const realHasRepeat = Boolean(fromReal.seen.find((step) => step.name === 'create')?.shape?.todo?.repeat);
  if (!realHasRepeat) for (const step of fromFake.seen) step.shape = without(step.shape, ['repeat', 'lastCompletedAt']);
  for (let i = 0; i < fromReal.seen.length; i += 1) {
    assert.deepEqual(fromFake.seen[i], fromReal.seen[i], `step "${fromReal.seen[i].name}" differs`);
  }
  assert.deepEqual(fromFake.contents.slice(1, 5), ['买牛奶', '给王总回电话', '交报告', '遛狗']);
  assert.deepEqual(fromFake.contents, fromReal.contents);
  assert.deepEqual(fromReal.devices, {
    before: [['desktop', false], ['desktop', false], ['desktop', true]],
    ended: 2,
    after: [['desktop', true]],
  });
  assert.deepEqual(fromFake.devices, fromReal.devices);
});

// One GET through node:http, so that the answer's bytes and Content-Encoding are as sent.
function rawGet(base, path, headers) {
  return new Promise((resolve, reject) => {
    const req = request(base + path, { headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, bytes: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// GET /api/events, read as the page reads it. `next(limit)` resolves to the next event (rejects
// when none comes within `limit` ms or the stream ends first); `ended` settles when it closes.
async function openEvents(base, token, headers = {}) {
  const response = await fetch(`${base}/api/events`, { headers: { Origin: ORIGIN, Authorization: `Bearer ${token}`, ...headers } });
  const events = [];
  const waiting = [];
  let closed = false;
  const parser = sseParser((event) => {
    events.push(event);
    waiting.shift()?.();
  });
  const reader = response.body?.getReader();
  const ended = (async () => {
    if (!reader) return;
    const decoder = new TextDecoder();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parser.push(decoder.decode(value, { stream: true }));
      }
    } catch {
      // closed abruptly: also an end
    }
    closed = true;
    for (const wake of waiting.splice(0)) wake();
  })();
  async function next(limit = 3000) {
    let timer;
    while (!events.length) {
      if (closed) throw new Error('the stream ended without the event');
      await new Promise((resolve, reject) => {
        waiting.push(resolve);
        timer = setTimeout(() => reject(new Error(`no event within ${limit} ms`)), limit);
      }).finally(() => clearTimeout(timer));
    }
    return events.shift();
  }
  return { response, next, ended, cancel: () => reader?.cancel().catch(() => {}) };
}

// The live-change part of the contract on one service, each answer checked against it.
async function liveStory(base) {
  const json = (answer) => answer.json;
  const cara = json(await call(base, 'POST', '/api/auth/register', { body: { username: 'cara', password: 'secret1' } }));
  const { token } = cara;
  const get = (path, headers) => fetch(base + path, { headers: { Origin: ORIGIN, Authorization: `Bearer ${token}`, ...headers } });
  const write = async (method, path, body, headers = {}) => {
    const response = await fetch(base + path, {
      method,
      headers: { Origin: ORIGIN, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, etag: response.headers.get('etag'), json: await response.json().catch(() => null) };
  };

  // The list: its version, its tag (with the account in it) and the revalidation it allows.
  let response = await get('/api/todos');
  const start = await response.json();
  assert.ok(Number.isSafeInteger(start.version) && start.version >= 0, JSON.stringify(start));
  const tag = `"${cara.user.id}.${start.version}"`;
  assert.equal(response.headers.get('etag'), tag);
  assert.equal(response.headers.get('cache-control'), 'no-store');
  assert.match(response.headers.get('vary') || '', /accept-encoding/i);
  for (const asked of [tag, `"other", ${tag}`, '*']) {
    response = await get('/api/todos', { 'If-None-Match': asked });
    assert.equal(response.status, 304, `If-None-Match: ${asked}`);
    assert.equal((await response.arrayBuffer()).byteLength, 0);
  }
  assert.equal((await get('/api/todos', { 'If-None-Match': '"other"' })).status, 200);

  // The stream: at once the current version, then one event per change.
  const stream = await openEvents(base, token);
  assert.equal(stream.response.status, 200);
  assert.equal(stream.response.headers.get('content-type').split(';')[0], 'text/event-stream');
  assert.equal(stream.response.headers.get('cache-control'), 'no-store');
  assert.equal(stream.response.headers.get('x-accel-buffering'), 'no');
  assert.deepEqual(await stream.next(), { type: 'change', data: JSON.stringify({ version: start.version }), id: String(start.version) });

  const created = await write('POST', '/api/todos', { content: '买牛奶' });
  const item = created.json.todo;
  const v1 = start.version + 1;
  assert.equal(item.version, v1);
  assert.equal(created.etag, `"${v1}"`);
  let event = await stream.next();
  assert.equal(JSON.parse(event.data).version, v1);
  assert.equal(event.id, String(v1));

  // since: nothing new, then what was written after a version.
  assert.deepEqual(await (await get(`/api/todos?since=${v1}`)).json(), { todos: [], deleted: [], version: v1 });
  const delta = await (await get(`/api/todos?since=${start.version}`)).json();
  assert.deepEqual([delta.todos.map((t) => t.id), delta.deleted, delta.version, delta.full], [[item.id], [], v1, undefined]);

  // If-Match: a stale version writes nothing and answers the item as it is.
  const path = `/api/todos/${encodeURIComponent(item.id)}`;
  let answer = await write('PATCH', path, { note: '旧的' }, { 'If-Match': `"${v1 - 1}"` });
  assert.equal(answer.status, 412);
  assert.equal(answer.json.error, '这条待办已在其他设备上改过');
  assert.deepEqual([answer.json.todo.id, answer.json.todo.version, answer.json.todo.note ?? null], [item.id, v1, null]);
  assert.equal(answer.etag, `"${v1}"`);
  assert.deepEqual((await (await get(`/api/todos?since=${v1}`)).json()).todos, [], 'a refused write changes nothing');
  answer = await write('PATCH', path, { note: '新的' }, { 'If-Match': `"${v1}"` });
  assert.deepEqual([answer.status, answer.json.todo.version, answer.json.todo.note, answer.etag], [200, v1 + 1, '新的', `"${v1 + 1}"`]);
  answer = await write('PATCH', path, { note: '任意' }, { 'If-Match': '*' });
  assert.deepEqual([answer.status, answer.json.todo.version], [200, v1 + 2]);
  answer = await write('PATCH', path, { note: '列表' }, { 'If-Match': `"1000000", "${v1 + 2}"` });
  assert.deepEqual([answer.status, answer.json.todo.version], [200, v1 + 3]);
  answer = await write('DELETE', path, undefined, { 'If-Match': `"${v1}"` });
  assert.equal(answer.status, 412);
  assert.equal(answer.json.todo.id, item.id);
  answer = await write('PATCH', '/api/todos/no-such-item', { note: 'x' }, { 'If-Match': '"1"' });
  assert.equal(answer.status, 404);

  // Deletions: a deleted item is in `deleted`; one created and deleted after the version only there.
  const before = v1 + 3;
  const brief = (await write('POST', '/api/todos', { content: '一闪而过' })).json.todo;
  assert.equal((await write('DELETE', `/api/todos/${encodeURIComponent(brief.id)}`)).status, 200);
  assert.equal((await write('DELETE', path)).status, 200);
  const after = await (await get(`/api/todos?since=${before}`)).json();
  assert.deepEqual(after.todos, [], 'never in both');
  assert.ok(after.deleted.includes(item.id), JSON.stringify(after));
  assert.deepEqual(after.deleted.filter((id) => id !== item.id && id !== brief.id), []);
  assert.equal(after.version, before + 3);
  // One event per change, or fewer for a burst, the last with the latest version; never one ahead.
  let seen = 0;
  while (seen < before + 3) {
    const version = JSON.parse((await stream.next()).data).version;
    assert.ok(version > seen && version <= before + 3, `event ${version} after ${seen}`);
    seen = version;
  }

  // From the future (a restored database): the full list.
  const kept = (await write('POST', '/api/todos', { content: '留下的' })).json.todo;
  const full = await (await get(`/api/todos?since=${before + 1000}`)).json();
  assert.deepEqual([full.todos.map((t) => t.id), full.deleted, full.version, full.full], [[kept.id], [], before + 4, true]);
  for (const bad of ['-1', 'abc', '1.5', '']) {
    response = await get(`/api/todos?since=${bad}`);
    assert.equal(response.status, 400, `since=${bad}`);
    assert.deepEqual(await response.json(), { error: 'since 应为非负整数' });
  }

  // gzip when asked and worth it; never when not asked.
  for (let i = 0; i < 12; i += 1) await write('POST', '/api/todos', { content: `压缩测试 ${i} ${'长'.repeat(40)}` });
  const headers = { Origin: ORIGIN, Authorization: `Bearer ${token}` };
  const zipped = await rawGet(base, '/api/todos', { ...headers, 'Accept-Encoding': 'gzip' });
  assert.equal(zipped.headers['content-encoding'], 'gzip');
  assert.match(zipped.headers.vary || '', /accept-encoding/i);
  assert.equal(JSON.parse(gunzipSync(zipped.bytes)).todos.length, 13);
  const plain = await rawGet(base, '/api/todos', headers);
  assert.equal(plain.headers['content-encoding'], undefined);
  assert.match(plain.headers.vary || '', /accept-encoding/i);
  assert.equal(JSON.parse(plain.bytes).todos.length, 13);
  const zippedDelta = await rawGet(base, `/api/todos?since=${before + 4}`, { ...headers, 'Accept-Encoding': 'gzip, deflate' });
  assert.equal(zippedDelta.headers['content-encoding'], 'gzip');
  assert.equal(JSON.parse(gunzipSync(zippedDelta.bytes)).todos.length, 12);

  // The page sends If-Match from its own origin: the preflight lets it.
  const preflight = await fetch(`${base}${path}`, {
    method: 'OPTIONS',
    headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'PATCH', 'Access-Control-Request-Headers': 'authorization,content-type,if-match' },
  });
  assert.match(preflight.headers.get('access-control-allow-headers') || '', /if-match/i);

  // Last-Event-ID at the current version: nothing until the next change.
  const latest = (await (await get('/api/todos')).json()).version;
  const resumed = await openEvents(base, token, { 'Last-Event-ID': String(latest) });
  await write('POST', '/api/todos', { content: '续上' });
  assert.equal(JSON.parse((await resumed.next()).data).version, latest + 1);
  resumed.cancel();

  // At most 16 streams per account: the 17th closes the oldest.
  const crowd = [];
  for (let i = 0; i < 16; i += 1) crowd.push(await openEvents(base, token));
  await stream.ended;

  // Sign-out ends the streams (at the latest at the next keepalive); a new one is refused.
  assert.equal((await write('POST', '/api/auth/logout', {})).status, 200);
  await Promise.all(crowd.map((open) => open.ended));
  assert.equal((await get('/api/events')).status, 401);
}

it('the fake answers live changes as the contract says', async () => {
  await liveStory(fake.url);
});

it('vetrio-service answers live changes as the contract says', { skip: !LIVE_ON_REAL && 'VETRIO_E2E_SERVICE is not "real"', timeout: 60_000 }, async () => {
  await liveStory(`http://127.0.0.1:${real.port}`);
});

// One account on `base` with a helper for its writes: resolves to { token, write(method, path, body, headers) }.
async function account(base, username) {
  const { token } = (await call(base, 'POST', '/api/auth/register', { body: { username, password: 'secret1' } })).json;
  const write = async (method, path, body, headers = {}) => {
    const response = await fetch(base + path, {
      method,
      headers: { Origin: ORIGIN, Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }), ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, etag: response.headers.get('etag'), json: await response.json().catch(() => null) };
  };
  return { token, write };
}

// A local time `days` from today at `hour`:`minute`.
function localAt(days, hour, minute = 0) {
  const today = new Date();
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() + days, hour, minute).getTime();
}

// Restore and the time read from the words, on one service.
async function rescheduleStory(base) {
  const { write } = await account(base, 'dana');
  const todoPath = (id) => `/api/todos/${encodeURIComponent(id)}`;

  // Restore: the same id with every field, its pictures, source text and creation time.
  const made = (await write('POST', '/api/todos', { content: '报销单', note: '带发票', imagesBase64: [PNG] })).json.todo;
  assert.equal((await write('POST', '/api/ingest', { text: '周报要交' })).status, 200);
  const ingested = (await write('GET', '/api/todos')).json.todos.find((t) => t.content === '周报要交');
  assert.ok(ingested?.sourceText, 'an ingested item has its source text');
  for (const item of [made, ingested]) {
    assert.equal((await write('DELETE', todoPath(item.id))).status, 200);
    const before = (await write('GET', '/api/todos')).json;
    assert.ok(!before.todos.some((t) => t.id === item.id));
    const answer = await write('POST', `${todoPath(item.id)}/restore`);
    assert.equal(answer.status, 200, JSON.stringify(answer.json));
    assert.equal(answer.json.ok, true);
    const back = answer.json.todo;
    for (const key of ['id', 'content', 'note', 'sourceText', 'createdAt', 'imageUrls', 'timeMillis', 'importance', 'necessity']) {
      assert.deepEqual(back[key], item[key], `${base}: restored ${key}`);
    }
    assert.ok(back.version > before.version - 1 && answer.etag === `"${back.version}"`, `${answer.etag} ${back.version}`);
    const delta = (await write('GET', `/api/todos?since=${before.version}`)).json;
    assert.deepEqual([delta.todos.map((t) => t.id), delta.deleted], [[item.id], []], 'since lists it as written');
  }
  assert.equal((await write('GET', made.imageUrl)).status, 200, 'the picture came back with it');
  for (const id of [made.id, 'no-such-item']) {
    const again = await write('POST', `${todoPath(id)}/restore`);
    assert.deepEqual([again.status, again.json], [404, { error: '这条待办已无法恢复' }], id);
  }

  // The time in the words, read when none is sent; a time sent (even null) wins.
  const tomorrow3pm = localAt(1, 15);
  let answer = await write('POST', '/api/todos', { content: '开会', timeText: '明天下午3点' });
  assert.deepEqual([answer.status, answer.json.todo.timeMillis, answer.json.todo.timeText], [200, tomorrow3pm, '明天下午3点']);
  const item = answer.json.todo;
  answer = await write('POST', '/api/todos', { content: '开会', timeText: '明天下午3点', timeMillis: null });
  assert.equal(answer.json.todo.timeMillis ?? null, null, 'a null sent wins');
  answer = await write('PATCH', todoPath(item.id), { timeText: '后天上午9点' });
  assert.equal(answer.json.todo.timeMillis, localAt(2, 9));
  answer = await write('PATCH', todoPath(item.id), { timeText: '没有时间的话' });
  assert.equal(answer.json.todo.timeMillis, localAt(2, 9), 'words without a time leave it');
  answer = await write('PATCH', todoPath(item.id), { timeText: '明天下午3点', timeMillis: localAt(3, 10) });
  assert.equal(answer.json.todo.timeMillis, localAt(3, 10), 'a time sent wins over the words');
}

it('the fake restores and reads times from words as the contract says', async () => {
  await rescheduleStory(fake.url);
});

it('vetrio-service restores and reads times from words as the contract says', async () => {
  await rescheduleStory(`http://127.0.0.1:${real.port}`);
});

// The next local time after `after` on a weekday `day` (0 Sunday) at `hour`.
function nextWeekday(after, day, hour) {
  for (let k = 1; ; k += 1) {
    const d = new Date(after);
    const candidate = new Date(d.getFullYear(), d.getMonth(), d.getDate() + k, hour).getTime();
    if (new Date(candidate).getDay() === day && candidate > after) return candidate;
  }
}

// Repeating items on one service: the rule kept, refused rules, and completion moving the item on.
async function repeatStory(base) {
  const { write } = await account(base, 'erin');
  const todoPath = (id) => `/api/todos/${encodeURIComponent(id)}`;
  const start = localAt(1, 7); // tomorrow 07:00
  let answer = await write('POST', '/api/todos', { content: '晨跑', timeMillis: start, repeat: 'FREQ=DAILY' });
  assert.deepEqual([answer.status, answer.json.todo.repeat], [200, 'FREQ=DAILY']);
  const item = answer.json.todo;
  const count = (await write('GET', '/api/todos')).json.todos.length;

  // Refused: a rule that is none, and a rule without a time; nothing is written.
  for (const bad of ['FREQ=SOMETIMES', 'BYDAY=MO', 'nonsense', 42]) {
    answer = await write('POST', '/api/todos', { content: '坏规则', timeMillis: start, repeat: bad });
    assert.equal(answer.status, 400, String(bad));
    assert.match(answer.json.error, /[\u4e00-\u9fff]/, 'a Chinese message');
    answer = await write('PATCH', todoPath(item.id), { repeat: bad });
    assert.equal(answer.status, 400, String(bad));
  }
  answer = await write('POST', '/api/todos', { content: '没时间', repeat: 'FREQ=DAILY' });
  assert.deepEqual([answer.status, answer.json], [400, { error: '重复的待办需要一个时间' }]);
  const untimed = (await write('POST', '/api/todos', { content: '无时间' })).json.todo;
  answer = await write('PATCH', todoPath(untimed.id), { repeat: 'FREQ=DAILY' });
  assert.deepEqual([answer.status, answer.json], [400, { error: '重复的待办需要一个时间' }]);
  const list = (await write('GET', '/api/todos')).json.todos;
  assert.equal(list.length, count + 1);
  assert.equal(list.find((t) => t.id === item.id).repeat, 'FREQ=DAILY', 'a refused change changes nothing');

  // Weekly on Mondays: completing moves it to the next Monday 07:00 after its time, open again.
  answer = await write('PATCH', todoPath(item.id), { repeat: 'FREQ=WEEKLY;BYDAY=MO' });
  assert.deepEqual([answer.status, answer.json.todo.repeat], [200, 'FREQ=WEEKLY;BYDAY=MO']);
  const doneAt = Date.now();
  answer = await write('PATCH', todoPath(item.id), { completedAt: doneAt });
  assert.equal(answer.status, 200);
  assert.equal(answer.json.advancedFrom, start);
  const moved = answer.json.todo;
  assert.deepEqual([moved.timeMillis, moved.completedAt ?? null], [nextWeekday(start, 1, 7), null]);
  assert.equal(typeof moved.lastCompletedAt, 'number');
  // Its undo: the time it had.
  answer = await write('PATCH', todoPath(item.id), { timeMillis: answer.json.advancedFrom });
  assert.deepEqual([answer.json.todo.timeMillis, answer.json.todo.completedAt ?? null], [start, null]);

  // Monthly on the 1st and daily.
  const monthly = (await write('POST', '/api/todos', { content: '交房租', timeMillis: start, repeat: 'FREQ=MONTHLY;BYMONTHDAY=1' })).json.todo;
  answer = await write('PATCH', todoPath(monthly.id), { completedAt: Date.now() });
  const first = new Date(start);
  assert.equal(answer.json.todo.timeMillis, new Date(first.getFullYear(), first.getMonth() + 1, 1, 7).getTime());
  const daily = (await write('POST', '/api/todos', { content: '喝水', timeMillis: start, repeat: 'FREQ=DAILY' })).json.todo;
  answer = await write('PATCH', todoPath(daily.id), { completedAt: Date.now(), completesDue: localAt(1, 7) });
  assert.equal(answer.json.todo.timeMillis, localAt(2, 7));
  // A second device completing the same occurrence (it names the due it saw) moves nothing again.
  answer = await write('PATCH', todoPath(daily.id), { completedAt: Date.now(), completesDue: localAt(1, 7) });
  assert.deepEqual([answer.status, answer.json.todo.timeMillis, answer.json.todo.completedAt ?? null], [200, localAt(2, 7), null]);

  // A rule that has ended (UNTIL before the next time): completed as any other.
  const stamp = new Date(start + 3_600_000).toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');
  const ending = (await write('POST', '/api/todos', { content: '最后一次', timeMillis: start, repeat: `FREQ=DAILY;UNTIL=${stamp}` })).json.todo;
  assert.match(ending.repeat, /^FREQ=DAILY;UNTIL=/);
  answer = await write('PATCH', todoPath(ending.id), { completedAt: doneAt });
  assert.deepEqual([answer.json.todo.completedAt, answer.json.todo.timeMillis, 'advancedFrom' in answer.json], [doneAt, start, false]);

  // Without its rule it is completed as any other.
  await write('PATCH', todoPath(daily.id), { repeat: null });
  answer = await write('PATCH', todoPath(daily.id), { completedAt: doneAt });
  assert.deepEqual([answer.json.todo.completedAt, answer.json.todo.repeat ?? null, 'advancedFrom' in answer.json], [doneAt, null, false]);
}

it('the fake repeats items as the contract says', async () => {
  await repeatStory(fake.url);
});

it('vetrio-service repeats items as the contract says', async (t) => {
  const base = `http://127.0.0.1:${real.port}`;
  const probe = await call(base, 'POST', '/api/auth/register', { body: { username: 'probe', password: 'secret1' } });
  const made = await call(base, 'POST', '/api/todos', { token: probe.json.token, body: { content: '探测' } });
  if (!('repeat' in made.json.todo)) {
    t.skip('this vetrio-service has no repeat rules yet');
    return;
  }
  await repeatStory(base);
});
