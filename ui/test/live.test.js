// Live changes on the page: the event stream read with fetch, a newer version bringing the
// changes since the loaded one (drawn card by card, the typing and focus kept), the back-off with
// its offline status, a 401, sign-out, and a service without the stream.

import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { bindWorkspace, redrawItems, workspaceBindings } from '../src/list.js';
import { OFFLINE, QUIET_LIMIT_MS, RETRY_LAST_MS, liveOpen, retryDelay, setLiveHooks, startLive, stopLive } from '../src/live.js';
import { addBinder, addBindings, keepPart, render } from '../src/render.js';
import { dropSession, loadTodos, sessionBindings, setHooks, signOut, syncSince } from '../src/session.js';
import { state } from '../src/state.js';
import { answer, fakeTimers, installBridge, installPage, settle, stubFetch } from './page-env.js';

// The same registrations as main.js.
onSessionRejected(dropSession);
addBindings('workspace', workspaceBindings);
addBindings('workspace', sessionBindings);
addBinder('workspace', bindWorkspace);
keepPart('workspace', '.list');
setHooks({ redrawItems });
setLiveHooks({ changed: () => syncSince() });

const SERVER = 'https://todo.example.com';
const A = { id: 'a', content: '买牛奶', version: 1, completedAt: null };
const B = { id: 'b', content: '交房租', version: 2, completedAt: null };
const C = { id: 'c', content: '遛狗', version: 3, completedAt: null };

let window;
beforeEach(() => {
  window = installPage();
  installBridge();
  Object.assign(state, { server: SERVER, token: 'tok', userId: 'u1', username: 'amy' });
});
afterEach(() => stopLive());

const app = () => document.getElementById('app');
const titles = () => [...app().querySelectorAll('.list article h3')].map((h) => h.textContent);
const cardOf = (id) => app().querySelector(`article[data-open="${id}"]`);
const lineStatus = () => app().querySelector('.list > .status')?.textContent;

// An event stream the test writes to; an abort of its request breaks it, as a real fetch does.
function eventStream(call) {
  let controller;
  const body = new ReadableStream({ start: (c) => { controller = c; } });
  call.signal?.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
  const encoder = new TextEncoder();
  return {
    response: new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }),
    send: (text) => controller.enqueue(encoder.encode(text)),
    close: () => controller.close(),
  };
}

const change = (version) => `id: ${version}\nevent: change\ndata: {"version":${version}}\n\n`;

// A service: GET /api/todos answers `list` (a function of the call), GET /api/events the next of
// `events` (a function making the answer from the call; an entry that throws is no answer).
function service({ list, events }) {
  const streams = [];
  const calls = stubFetch((call) => {
    const url = new URL(call.url);
    if (url.pathname === '/api/todos') return list(call, url.searchParams.get('since'));
    if (url.pathname === '/api/events') {
      const next = events.shift();
      if (!next) return answer(503, {});
      return next(call, streams);
    }
    if (url.pathname === '/api/auth/logout') return answer(200, { ok: true });
    return answer(404, { error: 'no route' });
  });
  return { calls, streams };
}

const open = (call, streams) => {
  const stream = eventStream(call);
  streams.push(stream);
  return stream.response;
};
const noAnswer = () => {
  throw new TypeError('Failed to fetch');
};
const paths = (calls) => calls.map((call) => `${call.method} ${new URL(call.url).pathname}${new URL(call.url).search}`);

async function until(predicate, what) {
  for (let i = 0; i < 200; i += 1) {
    if (predicate()) return;
    await settle(1);
  }
  throw new Error(`never happened: ${what}`);
}

describe('a change from elsewhere', () => {
  it('brings the changes since the loaded version and redraws only their cards; the draft, focus and selection stay', async () => {
    const B2 = { ...B, content: '交房租（已转账）', version: 4 };
    const D = { id: 'd', content: '手机上加的', version: 4, completedAt: null };
    const { calls, streams } = service({
      list: (call, since) => answer(200, since === null ? { todos: [A, B, C], version: 3 } : { todos: [B2, D], deleted: ['c'], version: 4 }),
      events: [open],
    });
    await loadTodos();
    startLive();
    await until(() => streams.length === 1, 'the stream opened');
    assert.equal(calls[1].headers.Authorization, 'Bearer tok');
    const capture = app().querySelector('#capture-text');
    capture.value = '写了一半';
    capture.dispatchEvent(new window.Event('input', { bubbles: true }));
    capture.focus();
    capture.setSelectionRange(1, 3);
    const [cardA, cardB] = [cardOf('a'), cardOf('b')];

    streams[0].send(change(3)); // the first event: the version already loaded
    await settle(5);
    assert.deepEqual(paths(calls), ['GET /api/todos', 'GET /api/events']);

    streams[0].send(change(4).slice(0, 9));
    streams[0].send(change(4).slice(9));
    await until(() => titles().includes('手机上加的'), 'the new card');
    assert.deepEqual(paths(calls), ['GET /api/todos', 'GET /api/events', 'GET /api/todos?since=3']);
    assert.deepEqual(titles(), ['买牛奶', '交房租（已转账）', '手机上加的']);
    assert.equal(cardOf('a'), cardA, 'an unchanged card is the same element');
    assert.notEqual(cardOf('b'), cardB);
    assert.equal(state.version, 4);
    assert.equal(app().querySelector('#capture-text'), capture, 'the field is left alone');
    assert.equal(capture.value, '写了一半');
    assert.equal(document.activeElement, capture);
    assert.deepEqual([capture.selectionStart, capture.selectionEnd], [1, 3]);
    assert.equal(app().querySelector('.filters [data-filter="open"] em').textContent, '3');
  });

  it('the banners above the list follow the state, and one unchanged keeps its element and focus', async () => {
    let version = 1;
    const { streams } = service({
      list: (call, since) => answer(200, since === null ? { todos: [A], version: 1 } : { todos: [{ ...B, version }], deleted: [], version }),
      events: [open],
    });
    await loadTodos();
    Object.assign(state, { undo: { ...C }, status: '已删除，可撤销' });
    render();
    startLive();
    await until(() => streams.length === 1, 'the stream opened');
    const undo = app().querySelector('#undo');
    undo.focus();
    version = 2;
    streams[0].send(change(2));
    await until(() => titles().length === 2, 'the change');
    assert.equal(app().querySelector('#undo'), undo);
    assert.equal(document.activeElement, undo);
    state.undo = null; // as a restore does, before its reload
    version = 3;
    streams[0].send(change(3));
    await until(() => state.version === 3, 'the second change');
    assert.equal(app().querySelector('.undo'), null);
  });

  it('a full answer replaces the items', async () => {
    const { streams } = service({
      list: (call, since) => answer(200, since === null ? { todos: [A, B], version: 2 } : { todos: [C], deleted: [], version: 3, full: true }),
      events: [open],
    });
    await loadTodos();
    startLive();
    await until(() => streams.length === 1, 'the stream opened');
    streams[0].send(change(3));
    await until(() => titles().length === 1, 'the replacement');
    assert.deepEqual(titles(), ['遛狗']);
  });
});

describe('the back-off', () => {
  let timers;
  beforeEach(() => {
    timers = fakeTimers();
  });
  afterEach(() => timers.restore());

  it('waits 1 s doubling to 30 s, spread by a quarter each way', () => {
    const table = [0, 1, 2, 3, 4, 5, 6, 10].map((attempt) => [retryDelay(attempt, () => 0), retryDelay(attempt, () => 0.5), retryDelay(attempt, () => 0.999999)]);
    assert.deepEqual(table, [
      [750, 1000, 1250], [1500, 2000, 2500], [3000, 4000, 5000], [6000, 8000, 10000],
      [12000, 16000, 20000], [22500, 30000, RETRY_LAST_MS], [22500, 30000, RETRY_LAST_MS], [22500, 30000, RETRY_LAST_MS],
    ]);
  });

  it('a lost stream is tried again; a failed try says offline until the stream is back and caught up', async () => {
    const { calls, streams } = service({
      list: (call, since) => answer(200, since === null ? { todos: [A], version: 1 } : { todos: [B], deleted: [], version: 2 }),
      events: [open, noAnswer, open],
    });
    await loadTodos();
    startLive();
    await until(() => streams.length === 1, 'the stream opened');
    streams[0].send(change(1));
    streams[0].close();
    await settle(5);
    assert.notEqual(lineStatus(), OFFLINE, 'a loss alone says nothing yet');
    timers.tick(1250);
    await until(() => lineStatus() === OFFLINE, 'the offline status');
    assert.equal(liveOpen(), false);
    timers.tick(1000);
    await settle(5);
    assert.equal(streams.length, 1, 'the second try waits at least 1.5 s');
    timers.tick(1500);
    await until(() => streams.length === 2, 'the stream again');
    assert.equal(lineStatus(), '', 'back: the offline status goes');
    streams[1].send(change(2));
    await until(() => titles().length === 2, 'caught up');
    assert.deepEqual(paths(calls).filter((p) => p.startsWith('GET /api/todos')), ['GET /api/todos', 'GET /api/todos?since=1']);
  });

  it('a stream silent past the keepalives is given up and opened again', async () => {
    const { streams, calls } = service({ list: () => answer(200, { todos: [], version: 0 }), events: [open, open] });
    await loadTodos();
    startLive();
    await until(() => streams.length === 1, 'the stream opened');
    timers.tick(QUIET_LIMIT_MS - 1);
    await settle(5);
    assert.equal(calls.find((c) => c.url.endsWith('/api/events')).signal.aborted, false);
    timers.tick(1);
    await settle(5);
    assert.equal(calls.find((c) => c.url.endsWith('/api/events')).signal.aborted, true);
    timers.tick(1250);
    await until(() => streams.length === 2, 'the stream again');
  });
});

describe('the end of the stream', () => {
  it('a 401 ends the session and says why', async () => {
    service({ list: () => answer(200, { todos: [A], version: 1 }), events: [() => answer(401, { error: '登录已过期，请重新登录' })] });
    await loadTodos();
    startLive();
    await until(() => app().querySelector('#login-form'), 'the sign-in view');
    assert.equal(state.token, '');
    assert.equal(app().querySelector('.status').textContent, '登录已过期，请重新登录');
  });

  it('sign-out closes the stream and tries nothing more', async () => {
    const timers = fakeTimers();
    try {
      const { calls, streams } = service({ list: () => answer(200, { todos: [A], version: 1 }), events: [open, open] });
      await loadTodos();
      startLive();
      await until(() => streams.length === 1, 'the stream opened');
      signOut();
      await settle(5);
      assert.equal(calls.find((c) => c.url.endsWith('/api/events')).signal.aborted, true);
      timers.tick(RETRY_LAST_MS * 2);
      await settle(5);
      assert.equal(streams.length, 1);
      assert.equal(liveOpen(), false);
    } finally {
      timers.restore();
    }
  });

  it('a service without the stream (404) is left alone, without an offline status', async () => {
    const timers = fakeTimers();
    try {
      const { calls } = service({ list: () => answer(200, { todos: [A], version: 1 }), events: [() => answer(404, { error: '没有这个接口' })] });
      await loadTodos();
      startLive();
      await settle(5);
      timers.tick(RETRY_LAST_MS * 2);
      await settle(5);
      assert.equal(calls.filter((c) => c.url.endsWith('/api/events')).length, 1);
      assert.notEqual(lineStatus(), OFFLINE);
    } finally {
      timers.restore();
    }
  });
});
