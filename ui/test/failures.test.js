// What a user sees when requests fail: the Chinese message where they acted (beside the capture
// field, in a banner above the list), the health line following what the requests see, and the
// captures kept on disk while the service cannot be reached, sent once it answers again.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { remove, toggle } from '../src/actions.js';
import { KEPT, PICTURES_NOT_KEPT, captureBindings, parseFiles, parseText } from '../src/capture.js';
import { onServiceAnswer, probeServer } from '../src/health.js';
import { bindWorkspace, workspaceBindings } from '../src/list.js';
import { flushQueue, serviceBack } from '../src/queue.js';
import { addBinder, addBindings, render } from '../src/render.js';
import { dropSession, start } from '../src/session.js';
import { state } from '../src/state.js';
import { answer, installBridge, installPage, later, memoryStorage, sealFake, settle, stubFetch } from './page-env.js';

onSessionRejected(dropSession);
onServiceAnswer(serviceBack);
addBindings('workspace', workspaceBindings);
addBindings('workspace', captureBindings);
addBinder('workspace', bindWorkspace);

const SERVER = 'https://todo.example.com';
const ACCOUNT = `${SERVER} u1`;

// The fake service: `down` makes every request fail without an answer; `routes` answer by
// "METHOD path" (a Response, a function of the call, or a list answering in turn); the list
// answers `served`.
let down;
let routes;
let served;
let calls;
let storage;
let window;

function service() {
  calls = stubFetch((call) => {
    if (down) throw new TypeError('Failed to fetch');
    const key = `${call.method} ${new URL(call.url).pathname}`;
    let route = routes[key];
    if (Array.isArray(route)) route = route.shift();
    if (route) return typeof route === 'function' ? route(call) : route;
    if (key === 'GET /api/todos') return answer(200, { todos: served });
    if (key === 'POST /api/ingest') return answer(200, { count: 1 });
    if (key === 'PATCH /api/todos/a') return answer(200, { ok: true });
    if (key === 'GET /api/health') return answer(200, { ok: true });
    return answer(404, { error: '没有这个接口' });
  });
}

function signedIn(entries = {}) {
  storage = memoryStorage(entries);
  window = installPage({ storage, stored: { server: SERVER, token: 'tok', user: 'amy', userId: 'u1' } });
  globalThis.FileReader = window.FileReader;
  down = false;
  routes = {};
  served = [{ id: 'a', content: '交水电费' }];
  state.todos = served;
  service();
  render();
}

beforeEach(() => signedIn());

const app = () => document.getElementById('app');
const queued = (key = ACCOUNT) => (JSON.parse(storage.getItem('vetrio.queue') || '{}')[key] ?? []).map((e) => e.text);
const ingests = () => calls.filter((c) => c.url.endsWith('/api/ingest')).map((c) => JSON.parse(c.body));
const note = () => app().querySelector('.capture-note');
const banner = () => app().querySelector('.alert');
const lineStatus = () => app().querySelector('.list > .status').textContent;
const healthLine = () => app().querySelector('.side-foot .health');

/** Waits until `predicate()` holds (requests and reloads take a few turns). */
async function until(predicate) {
  for (let i = 0; i < 200 && !predicate(); i += 1) await settle(2);
  assert.ok(predicate(), 'condition never held');
  await settle(2);
}

describe('where a failure is told', () => {
  const cases = [
    // [what, the failing answer, message]
    ['no answer', () => { throw new TypeError('Load failed'); }, '连不上服务'],
    ['a 502 without a text', () => answer(502, '<html>bad gateway</html>'), '服务出错'],
    ['a 500 with its own text', () => answer(500, { error: '数据库忙' }), '数据库忙'],
  ];
  for (const [what, failing, message] of cases) {
    it(`a tick and a deletion failing with ${what} say "${message}" in the banner above the list`, async () => {
      routes['PATCH /api/todos/a'] = failing;
      routes['GET /api/todos'] = failing;
      await toggle('a', true);
      assert.equal(banner().textContent, message);
      assert.equal(banner().querySelector('.status').getAttribute('role'), 'alert');
      assert.equal(lineStatus(), '', 'not at the end of the list as well');
      assert.ok(!app().textContent.includes('Load failed'));
      routes['DELETE /api/todos/a'] = failing;
      await remove('a');
      assert.equal(banner().textContent, message);
    });
  }

  it('a later outcome goes back to the status line, and the banner goes', async () => {
    routes['DELETE /api/todos/a'] = answer(500, {});
    await remove('a');
    assert.equal(banner().textContent, '服务出错');
    routes['DELETE /api/todos/a'] = answer(200, {});
    await remove('a');
    assert.equal(banner(), null);
    assert.equal(lineStatus(), '已删除，可撤销');
  });

  it('a capture that fails is told beside the capture field, with the sentence back in it', async () => {
    routes['POST /api/ingest'] = answer(400, { error: '没有可识别的内容' });
    await parseText('。。');
    assert.equal(note().querySelector('.status').textContent, '没有可识别的内容');
    assert.equal(app().querySelector('#capture-text').value, '。。');
    assert.equal(banner(), null);
    assert.equal(lineStatus(), '');
  });
});

describe('the health line follows the requests', () => {
  it('turns to its failed state when a request reaches no service, and back at the next success', async () => {
    Object.assign(state, { health: `服务端工作正常\n地址 ${SERVER}\n模型已配置`, healthOk: true, healthTarget: SERVER });
    down = true;
    await toggle('a', true);
    assert.equal(healthLine().textContent, `服务端工作异常\n地址 ${SERVER}\n连不上服务`);
    assert.equal(healthLine().className, 'health bad');
    down = false;
    await toggle('a', false);
    await settle(2);
    assert.equal(healthLine().textContent, `服务端工作正常\n地址 ${SERVER}`);
    assert.equal(healthLine().className, 'health ok');
    assert.equal(banner(), null, 'the banner that only said 连不上服务 went with it');
  });

  it('an old probe\'s red verdict turns back at a success; a 5xx leaves the line alone', async () => {
    Object.assign(state, { health: `服务端工作正常\n地址 ${SERVER}`, healthOk: true, healthTarget: SERVER });
    routes['DELETE /api/todos/a'] = answer(503, { error: '服务暂时不可用，请稍后再试' });
    await remove('a');
    assert.equal(state.healthOk, true, 'the service answered');
    assert.equal(banner().textContent, '服务暂时不可用，请稍后再试');
    Object.assign(state, { health: `服务端工作异常\n地址 ${SERVER}\n无法连接`, healthOk: false });
    await toggle('a', true);
    assert.equal(state.health, `服务端工作正常\n地址 ${SERVER}`);
    assert.equal(banner().textContent, '服务暂时不可用，请稍后再试', 'a refusal is not dropped by a recovery');
  });
});

describe('captures that cannot be sent', () => {
  it('a sentence with no answer waits on disk, said beside the field, and goes out at the next success', async () => {
    down = true;
    await parseText('  周五交报告 ');
    assert.deepEqual(queued(), ['周五交报告']);
    assert.equal(note().querySelector('.status').textContent, KEPT);
    assert.equal(note().querySelector('.pending').textContent, '1 条待发送');
    assert.equal(app().querySelector('#capture-text').value, '', 'kept on disk, not put back');
    await parseText('买牛奶');
    assert.deepEqual(queued(), ['周五交报告', '买牛奶']);
    assert.equal(note().querySelector('.pending').textContent, '2 条待发送');

    down = false;
    calls.length = 0;
    await toggle('a', true); // any success: the queue follows it
    await until(() => queued().length === 0 && !state.busy);
    assert.deepEqual(ingests(), [{ text: '周五交报告' }, { text: '买牛奶' }]);
    assert.equal(storage.getItem('vetrio.queue'), null);
    assert.equal(app().querySelector('.pending'), null);
    assert.equal(note().querySelector('.status').textContent, '待发送的 2 句已发出，记入 2 条');
    assert.ok(calls.some((c) => c.method === 'GET' && c.url.endsWith('/api/todos')), 'and the list is loaded again');
  });

  it('pictures with no answer are said not to be kept', async () => {
    down = true;
    await parseFiles([new window.File(['x'], 'a.png', { type: 'image/png' })]);
    assert.equal(storage.getItem('vetrio.queue'), null);
    assert.equal(note().querySelector('.status').textContent, PICTURES_NOT_KEPT);
    assert.equal(app().querySelector('.pending'), null);
  });

  it('a good probe sends what waits', async () => {
    signedIn({ 'vetrio.queue': JSON.stringify({ [ACCOUNT]: [{ id: '1', text: '取快递', at: 1 }] }) });
    await probeServer(SERVER);
    await until(() => queued().length === 0 && !state.busy);
    assert.deepEqual(ingests(), [{ text: '取快递' }]);
  });

  it('waits across a restart and goes out once the first load at start succeeds', async () => {
    storage = memoryStorage({
      'vetrio.server': SERVER,
      'vetrio.token': sealFake('tok'),
      'vetrio.user': 'amy',
      'vetrio.userId': 'u1',
      'vetrio.queue': JSON.stringify({ [ACCOUNT]: [{ id: '1', text: '复印合同', at: 1 }], [`${SERVER} u2`]: [{ id: '2', text: '别人的', at: 1 }] }),
    });
    window = installPage({ storage });
    installBridge();
    const list = later();
    const health = later();
    routes['GET /api/todos'] = [() => list.promise];
    routes['GET /api/health'] = [() => health.promise];
    service();
    const starting = start();
    await settle(5);
    assert.equal(app().querySelector('.pending').textContent, '1 条待发送');
    assert.deepEqual(ingests(), [], 'nothing goes out before the service has answered');
    list.resolve(answer(200, { todos: [] }));
    await starting;
    health.resolve(answer(200, { ok: true }));
    await until(() => queued().length === 0 && !state.busy);
    assert.deepEqual(ingests(), [{ text: '复印合同' }], 'only this account\'s');
    assert.deepEqual(queued(`${SERVER} u2`), ['别人的']);
  });

  it('nothing is sent twice: successes while a flush runs start no second one', async () => {
    signedIn({ 'vetrio.queue': JSON.stringify({ [ACCOUNT]: [{ id: '1', text: '一', at: 1 }, { id: '2', text: '二', at: 2 }] }) });
    const first = later();
    routes['POST /api/ingest'] = [() => first.promise, answer(200, { count: 1 })];
    const flushing = flushQueue();
    await settle(2);
    serviceBack(true);
    serviceBack(false);
    await toggle('a', true);
    first.resolve(answer(200, { count: 1 }));
    await flushing;
    await until(() => !state.busy);
    assert.deepEqual(ingests(), [{ text: '一' }, { text: '二' }]);
  });

  const kept = [
    // [what, the answer to the queued capture, what is said beside the field]
    ['no answer', () => { throw new TypeError('Failed to fetch'); }, null],
    ['a 500', () => answer(500, {}), '服务出错'],
  ];
  for (const [what, failing, told] of kept) {
    it(`a queued capture answered with ${what} stays queued`, async () => {
      signedIn({ 'vetrio.queue': JSON.stringify({ [ACCOUNT]: [{ id: '1', text: '开会', at: 1 }] }) });
      routes['POST /api/ingest'] = failing;
      await flushQueue();
      assert.deepEqual(queued(), ['开会']);
      assert.equal(app().querySelector('.pending').textContent, '1 条待发送');
      if (told) assert.equal(note().querySelector('.status').textContent, told);
    });
  }

  it('a refused queued capture leaves the queue, says so with its text, and comes back into the field', async () => {
    signedIn({ 'vetrio.queue': JSON.stringify({ [ACCOUNT]: [{ id: '1', text: '。。', at: 1 }, { id: '2', text: '写周报', at: 2 }] }) });
    routes['POST /api/ingest'] = [answer(400, { error: '没有可识别的内容' }), answer(200, { count: 1 })];
    await flushQueue();
    assert.deepEqual(queued(), []);
    assert.deepEqual(ingests(), [{ text: '。。' }, { text: '写周报' }]);
    assert.equal(app().querySelector('#capture-text').value, '。。');
    assert.equal(note().querySelector('.status').textContent, '待发送的 1 句已发出，记入 1 条；没有记下「。。」：没有可识别的内容');
  });

  it('a capture whose answer was lost is looked for on the service before it would go out again', async () => {
    const sentAt = Date.now() - 1000;
    signedIn({
      'vetrio.queue': JSON.stringify({
        [ACCOUNT]: [{ id: '1', text: '已到的', at: 1, sentAt }, { id: '2', text: '没到的', at: 2, sentAt }, { id: '3', text: '新的', at: 3 }],
      }),
    });
    served = [{ id: 'b', content: '已到的', sourceText: '已到的', createdAt: sentAt + 10 }];
    await flushQueue();
    assert.deepEqual(queued(), []);
    assert.deepEqual(ingests(), [{ text: '没到的' }, { text: '新的' }], 'the one that had arrived is not sent again');
    assert.equal(note().querySelector('.status').textContent, '待发送的 3 句已记入');
  });

  it('a sentence whose send got no answer waits marked with when it went out; one known not sent, unmarked', async () => {
    down = true;
    await parseText('周五交报告');
    const [entry] = JSON.parse(storage.getItem('vetrio.queue'))[ACCOUNT];
    assert.ok(entry.sentAt > 0, 'it may have arrived');
    signedIn();
    // The browser knows it is offline: nothing left the machine.
    const had = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
    Object.defineProperty(globalThis, 'navigator', { value: { onLine: false }, configurable: true, writable: true });
    try {
      down = true;
      await parseText('买牛奶');
    } finally {
      if (had) Object.defineProperty(globalThis, 'navigator', had);
      else delete globalThis.navigator;
    }
    const [offline] = JSON.parse(storage.getItem('vetrio.queue'))[ACCOUNT];
    assert.equal(offline.sentAt, undefined);
  });

  it('a 401 while sending keeps the capture for the account\'s next session', async () => {
    signedIn({ 'vetrio.queue': JSON.stringify({ [ACCOUNT]: [{ id: '1', text: '开会', at: 1 }] }) });
    routes['POST /api/ingest'] = answer(401, { error: '登录已过期，请重新登录' });
    await flushQueue();
    assert.equal(state.token, '');
    assert.deepEqual(queued(), ['开会']);
  });
});
