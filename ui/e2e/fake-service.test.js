// The fake vetrio service that the browser tests and scripts/run.sh rely on: its routes, CORS and
// steering rules, exercised over HTTP from Node.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startFakeService } from './fake-service.mjs';

let service;
before(async () => {
  service = await startFakeService({ port: 0 });
});
after(() => service.close());
beforeEach(() => service.reset());

async function call(method, path, { token, body, headers = {} } = {}) {
  const response = await fetch(service.url + path, {
    method,
    headers: {
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // raw text stays in `text`
  }
  return { status: response.status, headers: response.headers, text, json };
}

async function registered(username = 'amy') {
  const { json } = await call('POST', '/api/auth/register', { body: { username, password: 'secret1', displayName: '艾米' } });
  return json.token;
}

describe('fake service routes', () => {
  it('answers preflights with the origin, methods and headers', async () => {
    const { status, headers } = await call('OPTIONS', '/api/todos', {
      headers: { Origin: 'vetrio://localhost', 'Access-Control-Request-Method': 'PATCH' },
    });
    assert.equal(status, 204);
    assert.equal(headers.get('access-control-allow-origin'), 'vetrio://localhost');
    assert.match(headers.get('access-control-allow-methods'), /PATCH/);
    assert.match(headers.get('access-control-allow-headers'), /Authorization/);
    assert.match(headers.get('access-control-allow-headers'), /Content-Type/);
  });

  it('registers, signs in, refuses a second registration and a wrong password', async () => {
    const first = await call('POST', '/api/auth/register', { body: { username: 'amy', password: 'secret1', displayName: '艾米' } });
    assert.equal(first.status, 200);
    assert.deepEqual(first.json.user, { id: 'u1', username: 'amy', displayName: '艾米' });
    assert.equal((await call('POST', '/api/auth/register', { body: { username: 'amy', password: 'secret1' } })).json.error, '用户名已被注册');
    assert.equal((await call('POST', '/api/auth/login', { body: { username: 'amy', password: 'nope' } })).status, 401);
    const login = await call('POST', '/api/auth/login', { body: { username: 'amy', password: 'secret1' } });
    assert.equal(login.status, 200);
    assert.notEqual(login.json.token, first.json.token);
  });

  it('keeps todos per account with string ids, PATCH changing only what it carries', async () => {
    const token = await registered();
    const other = await registered('bob');
    await call('POST', '/api/todos', { token, body: { content: '买牛奶', necessity: 'must' } });
    const [todo] = (await call('GET', '/api/todos', { token })).json.todos;
    assert.equal(typeof todo.id, 'string');
    await call('PATCH', `/api/todos/${encodeURIComponent(todo.id)}`, { token, body: { completedAt: 123 } });
    const [changed] = (await call('GET', '/api/todos', { token })).json.todos;
    assert.deepEqual([changed.content, changed.necessity, changed.completedAt], ['买牛奶', 'must', 123]);
    assert.deepEqual((await call('GET', '/api/todos', { token: other })).json.todos, []);
    assert.equal((await call('DELETE', `/api/todos/${todo.id}`, { token: other })).status, 404);
    assert.equal((await call('DELETE', `/api/todos/${todo.id}`, { token })).status, 200);
    assert.deepEqual((await call('GET', '/api/todos', { token })).json.todos, []);
  });

  it('refuses requests without a valid token with a message naming 登录', async () => {
    const { status, json } = await call('GET', '/api/todos', { token: 'bogus' });
    assert.equal(status, 401);
    assert.match(json.error, /登录/);
  });

  it('ingests text piece by piece and images one item each, served back only with the token', async () => {
    const token = await registered();
    assert.deepEqual((await call('POST', '/api/ingest', { token, body: { text: '买牛奶；必须交房租;重要 开会\n\n' } })).json, { count: 3, recognizer: 'offline' });
    const png = Buffer.from('89504e470d0a1a0a', 'hex').toString('base64');
    assert.deepEqual((await call('POST', '/api/ingest', { token, body: { images: [png, png] } })).json, { count: 2, recognizer: 'offline' });
    const todos = (await call('GET', '/api/todos', { token })).json.todos;
    assert.deepEqual(todos.map((t) => [t.content, t.necessity, t.importance]).slice(0, 3), [
      ['买牛奶', 'should', 'medium'], ['必须交房租', 'must', 'medium'], ['重要 开会', 'should', 'high'],
    ]);
    const image = todos[3].imageUrls[0];
    assert.equal((await call('GET', image)).status, 401);
    const response = await fetch(service.url + image, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(response.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await response.arrayBuffer()), Buffer.from(png, 'base64'));
    assert.equal((await call('POST', '/api/ingest', { token, body: { text: ' ；\n ' } })).status, 400);
  });

  it('changes the display name and the ai record, and the password', async () => {
    const token = await registered();
    const me = await call('PATCH', '/api/me', { token, body: { displayName: '新名', ai: { baseUrl: 'https://m', model: 'x', apiKey: 'k' } } });
    assert.deepEqual(me.json, { displayName: '新名', ai: { baseUrl: 'https://m', model: 'x', apiKey: 'k' } });
    assert.equal((await call('POST', '/api/auth/password', { token, body: { oldPassword: 'wrong', newPassword: 'secret2' } })).status, 401);
    assert.equal((await call('POST', '/api/auth/password', { token, body: { oldPassword: 'secret1', newPassword: 'secret2' } })).status, 200);
    const login = await call('POST', '/api/auth/login', { body: { username: 'amy', password: 'secret2' } });
    assert.deepEqual(login.json.user.ai, { baseUrl: 'https://m', model: 'x', apiKey: 'k' });
  });

  it('answers the health path without a token', async () => {
    assert.deepEqual((await call('GET', '/api/health')).json, { ok: true, modelConfigured: false });
  });
});

describe('fake service steering', () => {
  it('a once rule answers a status and a raw malformed body, then the route works again', async () => {
    service.control({ path: '/api/health', status: 502, body: '<html>bad gateway', once: true });
    const steered = await call('GET', '/api/health');
    assert.deepEqual([steered.status, steered.text], [502, '<html>bad gateway']);
    assert.equal((await call('GET', '/api/health')).status, 200);
  });

  it('delays an answer, matches on method, and steers through POST /__control', async () => {
    await call('POST', '/__control', { body: { path: '/api/health', method: 'GET', delayMs: 150 } });
    const started = Date.now();
    assert.equal((await call('GET', '/api/health')).status, 200);
    assert.ok(Date.now() - started >= 140);
  });

  it('hangs, drops, and refuses cross-origin access on request', async () => {
    service.control({ path: '/api/todos', hang: true });
    const controller = new AbortController();
    const hung = fetch(`${service.url}/api/todos`, { signal: controller.signal });
    setTimeout(() => controller.abort(), 100);
    await assert.rejects(hung, { name: 'AbortError' });

    service.reset();
    service.control({ path: '/api/health', drop: true });
    await assert.rejects(fetch(`${service.url}/api/health`));

    service.reset();
    service.control({ path: '/api/health', noCors: true });
    const preflight = await call('OPTIONS', '/api/health', { headers: { Origin: 'http://x' } });
    assert.equal(preflight.headers.get('access-control-allow-origin'), null);
    const plain = await call('GET', '/api/health', { headers: { Origin: 'http://x' } });
    assert.equal(plain.headers.get('access-control-allow-origin'), null);
  });

  it('seeds accounts with items and logs requests', async () => {
    const { json } = await call('POST', '/__seed', { body: { username: 'eve', todos: [{ id: 'a/b', content: '<x>' }] } });
    const todos = (await call('GET', '/api/todos', { token: json.token })).json.todos;
    assert.deepEqual(todos.map((t) => [t.id, t.content]), [['a/b', '<x>']]);
    assert.equal((await call('DELETE', `/api/todos/${encodeURIComponent('a/b')}`, { token: json.token })).status, 200);
    const log = (await call('GET', '/__requests')).json.requests;
    assert.deepEqual(log.map((r) => `${r.method} ${r.path}`), ['GET /api/todos', 'DELETE /api/todos/a%2Fb']);
  });
});

describe('fake service fault scripts for live changes', () => {
  // The text of an event stream as it comes, until `done(text)` says enough.
  async function streamText(token, done, headers = {}) {
    const response = await fetch(`${service.url}/api/events`, { headers: { Authorization: `Bearer ${token}`, ...headers } });
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    try {
      while (!done(text)) {
        const { done: ended, value } = await reader.read();
        if (ended) return { text, ended: true };
        text += decoder.decode(value, { stream: true });
      }
    } catch {
      return { text, ended: true, abrupt: true };
    }
    reader.cancel().catch(() => {});
    return { text, ended: false };
  }

  it('sends a keepalive comment every keepaliveMs of quiet', async () => {
    const quick = await startFakeService({ port: 0, keepaliveMs: 30 });
    try {
      const { token } = quick.seed({ username: 'amy' });
      const response = await fetch(`${quick.url}/api/events`, { headers: { Authorization: `Bearer ${token}` } });
      const reader = response.body.getReader();
      let text = '';
      while ((text.match(/: keepalive\n\n/g) || []).length < 2) text += new TextDecoder().decode((await reader.read()).value);
      assert.match(text, /^id: 0\nevent: change\ndata: \{"version":0\}\n\n/);
      reader.cancel().catch(() => {});
    } finally {
      await quick.close();
    }
  });

  it('drops the streams, refuses new ones while told, and ends a session cleanly', async () => {
    const { token } = service.seed({ username: 'amy' });
    const dropped = streamText(token, () => false);
    await new Promise((resolve) => {
      const wait = () => (service.openStreams === 1 ? resolve() : setTimeout(wait, 5));
      wait();
    });
    service.dropStreams();
    assert.deepEqual([(await dropped).ended, (await dropped).abrupt], [true, true]);
    service.refuseStreams(true);
    await assert.rejects(fetch(`${service.url}/api/events`, { headers: { Authorization: `Bearer ${token}` } }));
    service.refuseStreams(false);
    const ending = streamText(token, () => false);
    await new Promise((resolve) => {
      const wait = () => (service.openStreams === 1 ? resolve() : setTimeout(wait, 5));
      wait();
    });
    service.endSession(token);
    const ended = await ending;
    assert.deepEqual([ended.ended, ended.abrupt], [true, undefined], 'a clean end');
    assert.equal((await call('GET', '/api/events', { token })).status, 401);
    assert.equal(service.streamRequests.length, 4, "the dropped, the refused, the ended and the refused after");
    assert.ok(!service.requests.some((r) => r.path === '/api/events'));
  });

  it('an otherDevice rule changes the item first, so that the If-Match write gets its 412', async () => {
    const { token } = service.seed({ username: 'amy', todos: [{ content: '买牛奶', note: '两瓶' }] });
    const [item] = (await call('GET', '/api/todos', { token })).json.todos;
    service.control({ method: 'PATCH', pathPrefix: '/api/todos/', otherDevice: { note: '三瓶' }, once: true });
    const refused = await call('PATCH', `/api/todos/${item.id}`, { token, body: { content: '买豆浆' }, headers: { 'If-Match': `"${item.version}"` } });
    assert.equal(refused.status, 412);
    assert.deepEqual([refused.json.todo.content, refused.json.todo.note, refused.json.todo.version], ['买牛奶', '三瓶', item.version + 1]);
    service.control({ method: 'DELETE', pathPrefix: '/api/todos/', otherDevice: { deleted: true }, once: true });
    assert.equal((await call('DELETE', `/api/todos/${item.id}`, { token })).status, 404);
    const delta = (await call('GET', `/api/todos?since=${item.version}`, { token })).json;
    assert.deepEqual([delta.todos, delta.deleted], [[], [item.id]]);
    service.forgetDeletions('amy');
    assert.equal((await call('GET', `/api/todos?since=${item.version}`, { token })).json.full, true, 'a since before the forgotten deletions');
  });
});
