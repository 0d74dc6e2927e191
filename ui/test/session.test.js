// Sign-in, registration, sign-out, the 401 rule's effect, loading the items and the start-up.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { LOGOUT_LIMIT_MS, PUBLIC_SERVER } from '../src/config.js';
import { addBindings, render } from '../src/render.js';
import { setClock } from '../src/clock.js';
import {
  auth, dropSession, loadTodos, loginBindings, reloadQuietly, sessionBindings, setHooks, signOut, start,
} from '../src/session.js';
import { state } from '../src/state.js';
import { savesSettled } from '../src/store.js';
import {
  NOW, answer, fakeTimers, installBridge, installPage, later, memoryStorage, never, sealFake, settle, stubFetch, stubRoutes,
} from './page-env.js';

// The same registrations as main.js.
onSessionRejected(dropSession);
addBindings('login', loginBindings);
addBindings('workspace', sessionBindings);

const SERVER = 'https://todo.example.com';
let offers;
let keys;
setHooks({
  offerClipboard: () => {
    offers += 1;
  },
  onKey: (event) => keys.push(event.key),
});

let storage;
let window;
beforeEach(() => {
  storage = memoryStorage();
  window = installPage({ storage });
  installBridge();
  offers = 0;
  keys = [];
});

const app = () => document.getElementById('app');
const statusText = () => app().querySelector('.status')?.textContent;

function fillForm(values) {
  for (const [name, value] of Object.entries(values)) {
    app().querySelector(`input[name="${name}"]`).value = value;
  }
}

function submit() {
  const event = new window.Event('submit', { cancelable: true });
  app().querySelector('#login-form').dispatchEvent(event);
  return event;
}

const USER = { id: 'u2', username: 'amy', displayName: '艾米' };

describe('auth', () => {
  beforeEach(() => {
    state.server = SERVER;
  });

  function drawLogin() {
    state.token = '';
    render();
  }

  it('signs in: trims the address and names, keeps the password as typed, loads the items', async () => {
    drawLogin();
    let releaseLogin;
    const calls = stubRoutes({
      'POST /api/auth/login': () => new Promise((resolve) => { releaseLogin = resolve; }),
      'GET /api/todos': answer(200, { todos: [{ id: '1', content: '买牛奶' }] }),
    });
    fillForm({ server: '  http://todo.example.net/  ', username: ' amy ', displayName: ' 艾米 ', password: ' pass word ' });
    const event = submit();
    assert.ok(event.defaultPrevented);

    // While the request is under way the view keeps what was typed, password included.
    assert.equal(statusText(), '正在登录…');
    assert.equal(app().querySelector('input[name="server"]').value, '  http://todo.example.net/  ');
    assert.equal(app().querySelector('input[name="username"]').value, ' amy ');
    assert.equal(app().querySelector('input[name="password"]').value, ' pass word ');
    await savesSettled();
    assert.equal(storage.getItem('vetrio.server'), 'http://todo.example.net');
    assert.equal(storage.getItem('vetrio.user'), 'amy');
    assert.equal(storage.getItem('vetrio.display'), '艾米');

    releaseLogin(answer(200, { token: 'tok-1', user: USER }));
    await settle(5);
    assert.deepEqual(calls[0], {
      url: 'http://todo.example.net/api/auth/login',
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'amy', password: ' pass word ', displayName: '艾米' }),
    });
    assert.equal(calls[1].headers.Authorization, 'Bearer tok-1');
    assert.equal(state.token, 'tok-1');
    assert.equal(state.userId, 'u2');
    assert.equal(state.status, '');
    assert.deepEqual(state.todos, [{ id: '1', content: '买牛奶' }]);
    assert.ok(app().querySelector('[data-menu="logout"]'));
    assert.equal(offers, 1);
    await savesSettled();
    assert.equal(storage.getItem('vetrio.token'), sealFake('tok-1'));
    assert.equal(storage.getItem('vetrio.userId'), 'u2');
  });

  it('registers through its own path and status text', async () => {
    drawLogin();
    const calls = stubRoutes({
      'POST /api/auth/register': answer(200, { token: 't', user: USER }),
      'GET /api/todos': answer(200, {}),
    });
    fillForm({ username: 'amy', password: 'secret1', displayName: '艾米' });
    app().querySelector('#register').click();
    assert.equal(statusText(), '正在注册…');
    await settle(5);
    assert.equal(new URL(calls[0].url).pathname, '/api/auth/register');
    assert.deepEqual(state.todos, []);
  });

  it('a refused attempt shows the message and keeps the typed address and names stored', async () => {
    drawLogin();
    stubRoutes({ 'POST /api/auth/login': answer(401, { error: '用户名或密码错误' }) });
    fillForm({ server: 'https://other.example', username: 'amy', displayName: 'A', password: 'bad' });
    submit();
    await settle(5);
    assert.equal(statusText(), '用户名或密码错误');
    assert.ok(app().querySelector('#login-form'));
    assert.equal(app().querySelector('input[name="server"]').value, 'https://other.example');
    assert.equal(app().querySelector('input[name="password"]').value, 'bad', 'kept for another try');
    await savesSettled();
    assert.deepEqual(
      [storage.getItem('vetrio.server'), storage.getItem('vetrio.user'), storage.getItem('vetrio.display')],
      ['https://other.example', 'amy', 'A'],
    );
  });

  it('after signing in the list says it is loading until the items are in', async () => {
    drawLogin();
    const list = later();
    stubRoutes({ 'POST /api/auth/login': answer(200, { token: 't', user: USER }), 'GET /api/todos': () => list.promise });
    submit();
    await settle(5);
    render(); // any redraw meanwhile, a probe's verdict for one
    assert.equal(app().querySelector('.list .empty h2').textContent, '正在加载…');
    list.resolve(answer(200, { todos: [{ id: '1', content: '买牛奶' }] }));
    await settle(5);
    assert.equal(app().querySelector('.list .empty'), null);
    assert.equal(app().querySelector('.list h3').textContent, '买牛奶');
  });

  const verdicts = [
    // [verdict target, healthOk, health line kept after signing in to SERVER]
    ['http://wrong.example:8790', false, false],
    ['127.0.0.2:8790', false, false],
    [SERVER, true, true],
  ];
  for (const [target, ok, kept] of verdicts) {
    it(`a ${ok ? 'good' : 'bad'} verdict about ${target} is ${kept ? 'kept' : 'cleared'} after signing in to ${SERVER}`, async () => {
      drawLogin();
      const verdict = ok ? `服务端工作正常\n地址 ${target}` : `服务端工作异常\n地址 ${target}\n无法连接`;
      Object.assign(state, { health: verdict, healthOk: ok, healthTarget: target });
      stubRoutes({ 'POST /api/auth/login': answer(200, { token: 't', user: USER }), 'GET /api/todos': answer(200, {}) });
      fillForm({ server: `${SERVER}/` });
      submit();
      await settle(5);
      assert.equal(state.token, 't');
      assert.equal(app().querySelector('.side-foot .health').textContent, kept ? verdict : '尚未探活');
      assert.equal(state.healthOk, kept ? ok : null);
    });
  }

  it(`a bad verdict about ${SERVER} turns good once signing in there has succeeded`, async () => {
    drawLogin();
    Object.assign(state, { health: `服务端工作异常\n地址 ${SERVER}\n无法连接`, healthOk: false, healthTarget: SERVER });
    stubRoutes({ 'POST /api/auth/login': answer(200, { token: 't', user: USER }), 'GET /api/todos': answer(200, {}) });
    fillForm({ server: `${SERVER}/` });
    submit();
    await settle(5);
    assert.equal(app().querySelector('.side-foot .health').textContent, `服务端工作正常\n地址 ${SERVER}`);
    assert.equal(app().querySelector('.side-foot .health').className, 'health ok');
  });

  for (const address of ['127.0.0.2:8790', 'vetrio.test', '  ', 'ftp://files.example', 'localhost:8787']) {
    it(`an address without http:// or https:// (${JSON.stringify(address)}) is named as such; nothing is sent or stored`, async () => {
      drawLogin();
      const calls = stubRoutes({});
      fillForm({ server: address, username: 'amy', password: 'secret1' });
      submit();
      await settle(5);
      assert.equal(calls.length, 0);
      assert.equal(statusText(), '地址需要以 http:// 或 https:// 开头');
      assert.equal(app().querySelector('input[name="server"]').value, address, 'the typing stays to be corrected');
      assert.equal(state.server, SERVER);
      assert.deepEqual(storage.writes, []);
    });
  }

  it('a scheme in capitals is accepted at sign-in', async () => {
    drawLogin();
    const calls = stubRoutes({ 'POST /api/auth/login': answer(400, { error: 'no' }) });
    fillForm({ server: 'HTTPS://todo.example.com' });
    submit();
    await settle(5);
    assert.equal(calls.length, 1);
    assert.equal(new URL(calls[0].url).href, 'https://todo.example.com/api/auth/login');
  });

  it('a failed load after signing in shows its message in the workspace', async () => {
    drawLogin();
    stubRoutes({
      'POST /api/auth/login': answer(200, { token: 't', user: USER }),
      'GET /api/todos': answer(500, 'boom'),
    });
    submit();
    await settle(5);
    assert.equal(state.token, 't');
    assert.ok(app().querySelector('[data-menu="logout"]'));
    assert.equal(statusText(), '服务出错');
    assert.equal(offers, 0);
  });

  // What account A leaves behind when its session ends with its editor open on item a1.
  function leftByA(userId) {
    Object.assign(state, {
      token: 'tok-a',
      userId,
      todos: [{ id: 'a1', content: 'A 的待办' }],
      undo: { id: 'a0', content: 'A 删掉的' },
      view: 'review',
      editingId: 'a1',
      parsed: [{ content: 'A 的草稿' }],
      capture: 'A 正在写',
      clipboardOffer: { text: 'A 的剪贴板', sig: 'x' },
      query: 'A 搜的',
      expandedId: 'a1',
    });
  }
  const DRAFTS = ['view', 'editingId', 'parsed', 'capture', 'clipboardOffer', 'query', 'expandedId'];
  const accountCases = [
    // [previous userId, how its session ended, new id, items and drafts kept]
    ['u2', 'nothing', 'u2', true],
    ['', 'nothing', 'u2', true],
    ['u1', 'nothing', 'u2', false],
    ['u2', 'a 401', 'u2', true],
    ['u1', 'a 401', 'u2', false],
    ['u1', 'sign-out', 'u2', false],
  ];
  for (const [previous, ended, next, kept] of accountCases) {
    it(`signing in as ${next} after ${ended} ended ${previous || 'nobody'}'s session ${kept ? 'keeps' : 'drops'} its items and drafts`, async () => {
      leftByA(previous);
      if (ended === 'a 401') dropSession();
      if (ended === 'sign-out') signOut();
      const before = Object.fromEntries(DRAFTS.map((key) => [key, structuredClone(state[key])]));
      if (ended === 'nothing') state.todos = [{ id: 'a1', content: 'A 的待办' }];
      drawLogin();
      stubRoutes({
        'POST /api/auth/login': answer(200, { token: 't', user: { ...USER, id: next } }),
        'GET /api/todos': answer(500, {}), // the load fails: what remains is what sign-in left
      });
      submit();
      await settle(5);
      if (kept) {
        for (const key of DRAFTS) assert.deepEqual(state[key], before[key], key);
        if (ended === 'nothing') assert.deepEqual(state.todos, [{ id: 'a1', content: 'A 的待办' }]);
      } else {
        assert.deepEqual(
          Object.fromEntries(DRAFTS.map((key) => [key, state[key]])),
          { view: 'list', editingId: null, parsed: [], capture: '', clipboardOffer: null, query: '', expandedId: null },
        );
        assert.deepEqual([state.todos, state.undo], [[], null]);
        assert.ok(app().querySelector('#capture'), 'the list is shown, not the old draft');
      }
    });
  }

  it('a slow load of the account that signed out is not drawn for the next one', async () => {
    leftByA('u1');
    state.view = 'list';
    const slowA = later();
    stubRoutes({
      'GET /api/todos': [() => slowA.promise, answer(200, { todos: [{ id: 'b1', content: 'B 的待办' }] })],
      'POST /api/auth/login': answer(200, { token: 'tok-b', user: { ...USER, id: 'u2' } }),
    });
    const loadA = loadTodos().then(() => 'loaded', (error) => error);
    signOut();
    submit();
    await settle(5);
    assert.deepEqual(state.todos, [{ id: 'b1', content: 'B 的待办' }]);
    slowA.resolve(answer(200, { todos: [{ id: 'a1', content: 'A 的待办' }] }));
    await loadA;
    assert.deepEqual(state.todos, [{ id: 'b1', content: 'B 的待办' }]);
    assert.deepEqual([...app().querySelectorAll('h3')].map((h) => h.textContent), ['B 的待办']);
  });

  it('a late 401 for the account that signed out does not sign the next one out', async () => {
    leftByA('u1');
    state.view = 'list';
    const slowA = later();
    stubRoutes({
      'GET /api/todos': [() => slowA.promise, answer(200, { todos: [] })],
      'POST /api/auth/login': answer(200, { token: 'tok-b', user: { ...USER, id: 'u2' } }),
    });
    const loadA = loadTodos().catch(() => {});
    signOut();
    submit();
    await settle(5);
    slowA.resolve(answer(401, { error: '登录已过期' }));
    await loadA;
    await settle(5);
    assert.equal(state.token, 'tok-b');
    assert.ok(app().querySelector('[data-menu="logout"]'));
    assert.equal(statusText(), '');
  });

  it('an ai record in the answer replaces the settings whole; without one they stay', async () => {
    drawLogin();
    state.ai = { baseUrl: 'https://before', model: 'before', apiKey: 'before' };
    stubRoutes({
      'POST /api/auth/login': answer(200, { token: 't', user: { ...USER, ai: { model: 'm2' } } }),
      'GET /api/todos': answer(200, {}),
    });
    submit();
    await settle(5);
    assert.deepEqual(state.ai, { baseUrl: '', model: 'm2', apiKey: '' });

    state.token = '';
    drawLogin();
    stubRoutes({ 'POST /api/auth/login': answer(200, { token: 't', user: USER }), 'GET /api/todos': answer(200, {}) });
    submit();
    await settle(5);
    assert.deepEqual(state.ai, { baseUrl: '', model: 'm2', apiKey: '' });
  });

  it('a sign-in with no answer says 连不上服务, never the web view\'s own text', async () => {
    drawLogin();
    stubFetch(() => {
      throw new TypeError('Failed to fetch');
    });
    submit();
    await settle(5);
    assert.equal(statusText(), '连不上服务');
  });
});

describe('signOut and the 401 rule', () => {
  function signedIn() {
    Object.assign(state, {
      server: SERVER, token: 'tok', username: 'amy', userId: 'u2', displayName: '艾米',
      ai: { baseUrl: 'https://m.example', model: 'mm', apiKey: 'key' },
      todos: [{ id: '1' }], undo: { id: '9' }, view: 'account', status: 'kept', health: 'h', filter: 'done',
      query: 'q', capture: 'c', clipboardOffer: { text: 'x', sig: '1:x' },
    });
  }

  it('sign-out forgets token, id and key, keeps the rest, and returns to the list view', async () => {
    signedIn();
    render();
    app().querySelector('[data-menu="logout"]').click();
    assert.ok(app().querySelector('#login-form'));
    assert.equal(app().querySelector('input[name="server"]').value, SERVER);
    assert.equal(app().querySelector('input[name="username"]').value, 'amy');
    assert.deepEqual(
      [state.token, state.userId, state.ai, state.todos, state.undo, state.view],
      ['', '', { baseUrl: 'https://m.example', model: 'mm', apiKey: '' }, [], null, 'list'],
    );
    assert.deepEqual(
      [state.status, state.health, state.filter, state.query, state.capture, state.clipboardOffer],
      ['kept', 'h', 'done', 'q', 'c', { text: 'x', sig: '1:x' }],
    );
    await savesSettled();
    assert.deepEqual(storage.entries(), {
      'vetrio.server': SERVER, 'vetrio.token': '', 'vetrio.user': 'amy', 'vetrio.userId': '',
      'vetrio.display': '艾米', 'vetrio.aiUrl': 'https://m.example', 'vetrio.aiModel': 'mm', 'vetrio.aiKey': '',
    });
  });

  const logoutCases = [
    // [what the logout request meets, how]
    ['an answer', () => answer(200, { ok: true })],
    ['no answer (fetch rejects)', () => { throw new TypeError('Failed to fetch'); }],
    ['a 401', () => answer(401, { error: '登录已过期，请重新登录' })],
    ['a 500', () => answer(500, { error: '服务出错' })],
    ['a wait that never ends', () => never()],
  ];
  for (const [name, respond] of logoutCases) {
    it(`sign-out sends the logout with the token and clears at once; ${name} changes nothing after`, async () => {
      signedIn();
      const calls = stubRoutes({ 'POST /api/auth/logout': respond });
      render();
      app().querySelector('[data-menu="logout"]').click();
      assert.deepEqual(calls.map((c) => [c.method, new URL(c.url).pathname, c.headers.Authorization]), [
        ['POST', '/api/auth/logout', 'Bearer tok'],
      ]);
      // Cleared before any answer: nothing waits for the service.
      assert.ok(app().querySelector('#login-form'));
      assert.deepEqual([state.token, state.userId, state.ai.apiKey, state.view], ['', '', '', 'list']);
      await settle(5);
      assert.deepEqual(
        [state.token, state.status, state.statusAt, state.username, state.displayName, state.ai.baseUrl, state.ai.model, state.health],
        ['', 'kept', null, 'amy', '艾米', 'https://m.example', 'mm', 'h'],
      );
      assert.ok(app().querySelector('#login-form'));
      await savesSettled();
      assert.equal(storage.getItem('vetrio.token'), '');
      assert.equal(storage.getItem('vetrio.server'), SERVER);
    });
  }

  it('the logout request is given up after its short limit', async () => {
    signedIn();
    const calls = stubRoutes({ 'POST /api/auth/logout': () => never() });
    const clock = fakeTimers();
    try {
      signOut();
      await settle(5);
      clock.tick(LOGOUT_LIMIT_MS - 1);
      assert.equal(calls[0].signal.aborted, false);
      clock.tick(1);
      assert.equal(calls[0].signal.aborted, true);
      await settle(5);
      assert.deepEqual([state.token, state.status, state.statusAt], ['', 'kept', null], 'the give-up says nothing');
    } finally {
      clock.restore();
    }
  });

  it('sign-out without a token sends nothing', () => {
    const calls = stubRoutes({});
    state.server = SERVER;
    signOut();
    assert.deepEqual(calls, []);
  });

  it('a 401 on the list drops and stores the session but leaves the view choice and renders nothing', async () => {
    signedIn();
    stubRoutes({ 'GET /api/todos': answer(401, { error: '登录已过期' }) });
    app().innerHTML = '<p id="untouched"></p>';
    await assert.rejects(loadTodos(), { message: '登录已过期' });
    assert.deepEqual([state.token, state.todos, state.undo, state.view], ['', [], null, 'account']);
    assert.equal(state.userId, 'u2');
    assert.ok(app().querySelector('#untouched'));
    await savesSettled();
    assert.equal(storage.getItem('vetrio.token'), '');
    assert.equal(storage.getItem('vetrio.userId'), 'u2');
  });

  it('a list answer without todos, or not JSON, leaves no items', async () => {
    signedIn();
    for (const body of ['{}', 'not json', '{"todos":{"a":1}}']) {
      state.todos = [{ id: 'x' }];
      stubRoutes({ 'GET /api/todos': answer(200, body) });
      await loadTodos();
      assert.deepEqual(state.todos, [], body);
    }
  });

  it('a clipboard offer that fails does not fail the load', async () => {
    signedIn();
    setHooks({ offerClipboard: () => Promise.reject(new Error('offer broke')) });
    try {
      stubRoutes({ 'GET /api/todos': answer(200, { todos: [] }) });
      await loadTodos();
      await settle();
    } finally {
      setHooks({ offerClipboard: () => { offers += 1; } });
    }
  });
});

describe('start', () => {
  function stored(entries) {
    storage = memoryStorage(entries);
    window = installPage({ storage });
    installBridge();
  }

  it('without a token: writes the normalised address back, draws the sign-in view, probes it', async () => {
    stored({ 'vetrio.server': 'http://localhost:8787/' });
    const calls = stubRoutes({ 'GET /api/health': answer(200, { ok: true }) });
    await start();
    assert.equal(storage.writes[0][0], 'vetrio.server');
    assert.equal(storage.getItem('vetrio.server'), state.server);
    assert.notEqual(state.server, 'http://localhost:8787/');
    assert.ok(app().querySelector('#login-form'));
    assert.deepEqual(calls.map((call) => call.url), [`${state.server}/api/health`]);
    await settle(5);
    assert.equal(state.healthOk, true);
  });

  it('a first start with nothing stored probes nothing and shows no verdict', async () => {
    stored({});
    const calls = stubRoutes({});
    await start();
    await settle(5);
    assert.deepEqual(calls, []);
    assert.equal(app().querySelector('#login-form .health').textContent, '尚未探活');
    assert.equal(app().querySelector('#login-form .health').className, 'health');
    assert.equal(storage.getItem('vetrio.server'), null, 'no address nobody typed is stored either');
  });

  it('a session stored with an address that start-up replaces is neither sent nor kept', async () => {
    stored({
      'vetrio.server': 'http://127.0.0.1:8790',
      'vetrio.token': sealFake('local-tok'),
      'vetrio.user': 'amy',
      'vetrio.userId': 'u1',
      'vetrio.display': '艾米',
      'vetrio.aiKey': sealFake('local-key'),
    });
    const calls = stubRoutes({ 'GET /api/health': answer(200, { ok: true }), 'GET /api/todos': answer(200, { todos: [] }) });
    await start();
    await settle(5);
    await savesSettled();
    assert.equal(state.server, PUBLIC_SERVER);
    assert.deepEqual([state.token, state.userId, state.ai.apiKey], ['', '', '']);
    assert.deepEqual(calls.map((call) => [new URL(call.url).pathname, call.headers.Authorization]), [['/api/health', undefined]]);
    assert.equal(app().querySelector('input[name="username"]').value, 'amy');
    assert.equal(app().querySelector('input[name="displayName"]').value, '艾米');
    const kept = storage.entries();
    assert.deepEqual(
      [kept['vetrio.server'], kept['vetrio.token'], kept['vetrio.userId'], kept['vetrio.aiKey'], kept['vetrio.user']],
      [PUBLIC_SERVER, '', '', '', 'amy'],
    );
  });

  it('while the first load runs the list says it is loading, not empty, and no count reads 0', async () => {
    stored({ 'vetrio.server': SERVER, 'vetrio.token': sealFake('tok'), 'vetrio.user': 'amy' });
    const list = later();
    stubRoutes({ 'GET /api/health': answer(200, { ok: true }), 'GET /api/todos': () => list.promise });
    const starting = start();
    await settle(5);
    const chipCounts = () => [...app().querySelectorAll('.filters em')].map((em) => em.textContent);
    assert.equal(app().querySelector('.list .empty h2').textContent, '正在加载…');
    assert.deepEqual(chipCounts(), ['…', '…', '…', '…', '…']);
    assert.ok(!app().textContent.includes('这里还是空的'));
    assert.ok(!app().querySelector('.warn'));
    list.resolve(answer(200, { todos: [] }));
    await starting;
    assert.equal(app().querySelector('.list .empty h2').textContent, '这里还是空的');
    assert.deepEqual(chipCounts(), ['0', '0', '0', '0', '0']);
  });

  it('a first load that fails ends the loading state with its message', async () => {
    stored({ 'vetrio.server': SERVER, 'vetrio.token': sealFake('tok') });
    stubRoutes({ 'GET /api/health': answer(200, { ok: true }), 'GET /api/todos': answer(500, { error: '服务忙' }) });
    await start();
    assert.equal(state.loading, false);
    assert.ok(!app().textContent.includes('正在加载…'));
    assert.equal(statusText(), '服务忙');
  });

  it('with a token: probe first, then the list, then the live changes; the items are drawn in the workspace', async () => {
    stored({ 'vetrio.server': SERVER, 'vetrio.token': sealFake('tok'), 'vetrio.user': 'amy' });
    const calls = stubRoutes({
      'GET /api/health': answer(200, { ok: true }),
      'GET /api/todos': answer(200, { todos: [{ id: '1' }] }),
    });
    await start();
    assert.deepEqual(calls.map((call) => `${call.method} ${new URL(call.url).pathname}`), ['GET /api/health', 'GET /api/todos', 'GET /api/events']);
    assert.equal(calls[2].headers.Authorization, 'Bearer tok');
    assert.equal(calls[0].headers.Authorization, undefined);
    assert.equal(calls[1].headers.Authorization, 'Bearer tok');
    assert.deepEqual(state.todos, [{ id: '1' }]);
    assert.ok(app().querySelector('[data-menu="logout"]'));
  });

  const loadFailures = [
    // [answer, signed in afterwards, token still stored, status]
    [() => answer(401, { error: '请重新登录' }), false, false, '请重新登录'],
    [() => answer(403, { error: '登录信息无效' }), false, true, '登录信息无效'],
    [() => answer(500, { error: '服务忙' }), true, true, '服务忙'],
    [() => { throw new TypeError('Load failed'); }, true, true, '连不上服务'],
  ];
  for (const [respond, signedInAfter, tokenStored, status] of loadFailures) {
    it(`a start-up load failing with "${status}" ${signedInAfter ? 'keeps' : 'ends'} the session${tokenStored ? '' : ' and its stored token'}`, async () => {
      stored({ 'vetrio.server': SERVER, 'vetrio.token': sealFake('tok') });
      stubRoutes({ 'GET /api/health': answer(200, { ok: true }), 'GET /api/todos': respond });
      await start();
      await savesSettled();
      assert.equal(state.token, signedInAfter ? 'tok' : '');
      assert.equal(storage.getItem('vetrio.token'), tokenStored ? sealFake('tok') : '');
      assert.equal(statusText(), status);
      assert.equal(Boolean(app().querySelector('#login-form')), !signedInAfter);
    });
  }

  it('installs the key listener and the focus listener, which offers only while the list is shown', async () => {
    stored({});
    stubRoutes({});
    await start();
    document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'n' }));
    assert.deepEqual(keys, ['n']);
    const focusOffers = async (token, view) => {
      Object.assign(state, { token, view });
      offers = 0;
      window.dispatchEvent(new window.Event('focus'));
      await settle();
      return offers;
    };
    assert.equal(await focusOffers('', 'list'), 0);
    assert.equal(await focusOffers('tok', 'account'), 0);
    assert.equal(await focusOffers('tok', 'list'), 1);
  });
});

describe('the quiet reload when the window gains the focus', () => {
  const A = { id: 'a', content: '手机上加的', note: '备注' };
  const B = { id: 'b', content: '另一台设备加的' };

  async function loadedAt(ms, todos = [A]) {
    Object.assign(state, { server: SERVER, token: 'tok', userId: 'u1' });
    setClock(() => ms);
    stubRoutes({ 'GET /api/todos': answer(200, { todos }) });
    await loadTodos();
  }

  it('reloads only when the last load is more than 60 s old', async () => {
    await loadedAt(NOW);
    const calls = stubRoutes({ 'GET /api/todos': () => answer(200, { todos: [A, B] }) });
    setClock(() => NOW + 60000);
    await reloadQuietly();
    assert.equal(calls.length, 0);
    setClock(() => NOW + 60001);
    await reloadQuietly();
    assert.equal(calls.length, 1);
    assert.deepEqual(state.todos, [A, B]);
    await reloadQuietly();
    assert.equal(calls.length, 1, 'the reload counts as the last load');
  });

  it('keeps the status, the typing with its caret, the expanded card and the scroll position', async () => {
    await loadedAt(NOW);
    Object.assign(state, { status: '已记入 1 条', expandedId: 'a' });
    render();
    const field = app().querySelector('#capture-text');
    field.value = '正在写的一句';
    field.dispatchEvent(new window.Event('input', { bubbles: true }));
    state.capture = field.value; // what the list's own input binding does
    field.focus();
    field.setSelectionRange(2, 2);
    app().querySelector('.list').scrollTop = 90;
    stubRoutes({ 'GET /api/todos': answer(200, { todos: [A, B] }) });
    setClock(() => NOW + 61000);
    await reloadQuietly();
    assert.deepEqual([...app().querySelectorAll('.list h3')].map((h) => h.textContent), ['手机上加的', '另一台设备加的']);
    assert.equal(statusText(), '已记入 1 条');
    assert.equal(app().querySelector('#capture-text').value, '正在写的一句');
    assert.equal(document.activeElement.id, 'capture-text');
    assert.equal(document.activeElement.selectionStart, 2);
    assert.ok(app().querySelector('article[data-open="a"]').classList.contains('open'));
    assert.equal(app().querySelector('.list').scrollTop, 90);
  });

  it('keeps an open editor open with what was typed', async () => {
    await loadedAt(NOW);
    Object.assign(state, { view: 'review', editingId: 'a', parsed: [{ content: '改了一半' }] });
    render();
    stubRoutes({ 'GET /api/todos': answer(200, { todos: [A, B] }) });
    setClock(() => NOW + 61000);
    await reloadQuietly();
    assert.equal(state.view, 'review');
    assert.equal(state.editingId, 'a');
    assert.deepEqual(state.parsed, [{ content: '改了一半' }]);
  });

  it('a failure is silent; a 401 ends the session and says why', async () => {
    await loadedAt(NOW);
    state.status = '';
    render();
    stubRoutes({ 'GET /api/todos': answer(500, { error: '服务忙' }) });
    setClock(() => NOW + 61000);
    await reloadQuietly();
    assert.equal(statusText(), '');
    assert.deepEqual(state.todos, [A]);
    stubRoutes({ 'GET /api/todos': answer(401, { error: '登录已过期，请重新登录' }) });
    await reloadQuietly();
    assert.ok(app().querySelector('#login-form'));
    assert.equal(statusText(), '登录已过期，请重新登录');
  });
});
