// The health probe against a fake fetch, a fixed clock and fake timers for the 8000 ms limit.

import { register } from 'node:module';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';

import { setClock } from '../src/clock.js';
import { initialState, resetState, state } from '../src/state.js';
import { fakeTimers } from './page-env.js';

// health.js gets a render() that records what each render would show, in place of the renderer.
register(
  `data:text/javascript,${encodeURIComponent(`
export async function resolve(specifier, context, next) {
  if (specifier === './render.js' && context.parentURL?.endsWith('/ui/src/health.js')) {
    const stub = 'export function render() { globalThis.recordRender?.(); }';
    return { url: 'data:text/javascript,' + encodeURIComponent(stub), shortCircuit: true };
  }
  return next(specifier, context);
}`)}`,
);
const { currentServerInput, healthClass, probeServer } = await import('../src/health.js');

const realFetch = globalThis.fetch;
let clock;
let requests;
let renders;

function stubFetch(answer) {
  globalThis.fetch = async (url, options) => {
    requests.push({ url, options });
    return answer(options.signal);
  };
}

/** An answer whose headers arrive `delay` ms after the request, with the whole body. */
function answer(status, body, delay = 37) {
  return () => {
    clock += delay;
    return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
  };
}

/** Headers arrive after 120 ms; the body starts and then stalls until the request is aborted. */
function stallingBody(status) {
  return (signal) => {
    clock += 120;
    const body = new ReadableStream({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('{"ok":'));
        signal.addEventListener('abort', () => controller.error(signal.reason));
      },
    });
    return new Response(body, { status });
  };
}

/** No answer until the request is aborted. */
function noAnswer(signal) {
  return new Promise((resolve, reject) => {
    signal.addEventListener('abort', () => reject(signal.reason));
  });
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

beforeEach(() => {
  resetState({ ...initialState(), server: 'https://stored.example', token: 'tok' });
  clock = 50_000;
  setClock(() => clock);
  requests = [];
  renders = [];
  globalThis.recordRender = () => renders.push([state.health, state.healthOk]);
});

afterEach(() => {
  globalThis.fetch = realFetch;
  setClock();
});

describe('probeServer verdicts', () => {
  const cases = [
    [
      '404 on the health path',
      answer(404, '{"error":"not found"}'),
      false,
      '服务端工作异常\n地址 https://svc.example\n已连通，但返回 HTTP 404\n耗时 37 毫秒',
    ],
    [
      'status 500 with a good body',
      answer(500, '{"ok":true}', 5),
      false,
      '服务端工作异常\n地址 https://svc.example\n已连通，但返回 HTTP 500\n耗时 5 毫秒',
    ],
    [
      'ok as the text "true"',
      answer(200, '{"ok":"true","modelConfigured":true}'),
      false,
      '服务端工作异常\n地址 https://svc.example\n已连通，但不是正常的理迅服务\n耗时 37 毫秒',
    ],
    [
      'a body that is not JSON',
      answer(200, '<html>ok</html>', 0),
      false,
      '服务端工作异常\n地址 https://svc.example\n已连通，但不是正常的理迅服务\n耗时 0 毫秒',
    ],
    [
      'an empty body',
      answer(200, ''),
      false,
      '服务端工作异常\n地址 https://svc.example\n已连通，但不是正常的理迅服务\n耗时 37 毫秒',
    ],
    [
      'a JSON null body',
      answer(200, 'null'),
      false,
      '服务端工作异常\n地址 https://svc.example\n已连通，但不是正常的理迅服务\n耗时 37 毫秒',
    ],
    [
      'a healthy service with a model',
      answer(200, '{"ok":true,"modelConfigured":true}', 412),
      true,
      '服务端工作正常\n地址 https://svc.example\n模型已配置\n耗时 412 毫秒',
    ],
    [
      'modelConfigured as a non-empty text',
      answer(200, '{"ok":true,"modelConfigured":"grok"}'),
      true,
      '服务端工作正常\n地址 https://svc.example\n模型已配置\n耗时 37 毫秒',
    ],
    ...[undefined, false, 0, '', null].map((value) => [
      `modelConfigured ${JSON.stringify(value)}`,
      answer(200, JSON.stringify({ ok: true, modelConfigured: value })),
      true,
      '服务端工作正常\n地址 https://svc.example\n模型密钥未配置，不影响登录和同步\n耗时 37 毫秒',
    ]),
    [
      'a refused connection',
      () => Promise.reject(new TypeError('Failed to fetch')),
      false,
      '服务端工作异常\n地址 https://svc.example\n无法连接',
    ],
    [
      'an abort that is not the probe timer',
      () => Promise.reject(new DOMException('The operation was aborted.', 'AbortError')),
      false,
      '服务端工作异常\n地址 https://svc.example\n无法连接',
    ],
  ];

  for (const [name, reply, ok, text] of cases) {
    it(name, async () => {
      stubFetch(reply);
      await probeServer('https://svc.example');
      assert.equal(state.health, text);
      assert.equal(state.healthOk, ok);
      assert.equal(healthClass(), ok ? 'ok' : 'bad');
    });
  }
});

describe('probeServer requests', () => {
  it('sends one GET to the health path, asking for JSON, without the token', async () => {
    stubFetch(answer(200, '{"ok":true}'));
    await probeServer('https://svc.example');
    assert.equal(requests.length, 1);
    const [{ url, options }] = requests;
    assert.equal(url, 'https://svc.example/api/health');
    assert.equal(options.method ?? 'GET', 'GET');
    assert.deepEqual(new Headers(options.headers), new Headers({ Accept: 'application/json' }));
    assert.ok(options.signal instanceof AbortSignal);
  });

  it('renders twice: when it starts and with the verdict', async () => {
    stubFetch(answer(404, ''));
    state.health = 'old verdict';
    state.healthOk = true;
    await probeServer('https://svc.example');
    assert.deepEqual(renders, [
      ['正在探活…', null],
      ['服务端工作异常\n地址 https://svc.example\n已连通，但返回 HTTP 404\n耗时 37 毫秒', false],
    ]);
  });

  it('trims the target and drops one trailing "/"; any letter case of the scheme will do', async () => {
    const cases = [
      ['  https://svc.example/  ', 'https://svc.example/api/health', 'https://svc.example'],
      ['HTTPS://Svc.Example', 'HTTPS://Svc.Example/api/health', 'HTTPS://Svc.Example'],
      ['Http://127.0.0.1:8787//', 'Http://127.0.0.1:8787//api/health', 'Http://127.0.0.1:8787/'],
    ];
    for (const [input, url, target] of cases) {
      requests = [];
      stubFetch(answer(200, '{"ok":true}'));
      await probeServer(input);
      assert.equal(requests[0]?.url, url, input);
      assert.match(state.health, new RegExp(`\\n地址 ${target.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}\\n`));
    }
  });

  it('sends nothing for an address without an http or https scheme', async () => {
    stubFetch(answer(200, '{"ok":true}'));
    for (const input of ['svc.example', 'ftp://svc.example', '   ', 'https:/svc.example', 'httpx://a']) {
      renders = [];
      await probeServer(input);
      assert.deepEqual(
        renders,
        [
          ['正在探活…', null],
          ['服务端工作异常\n地址需要以 http:// 或 https:// 开头', false],
        ],
        input,
      );
    }
    assert.equal(requests.length, 0);
  });
});

describe('probeServer time limit', () => {
  it('gives the timeout verdict after 8000 ms without an answer', async (t) => {
    const timers = fakeTimers();
    t.after(() => timers.restore());
    stubFetch(noAnswer);
    const probe = probeServer('https://slow.example');
    await settle();
    timers.tick(7999);
    await settle();
    assert.equal(state.health, '正在探活…');
    assert.equal(state.healthOk, null);
    timers.tick(1);
    await probe;
    assert.equal(state.health, '服务端工作异常\n地址 https://slow.example\n连接超时，服务没有在时限内响应');
    assert.equal(state.healthOk, false);
  });

  it('counts a body stalling past the limit as none, timed up to the headers', async (t) => {
    const timers = fakeTimers();
    t.after(() => timers.restore());
    stubFetch(stallingBody(200));
    const probe = probeServer('https://slow.example');
    await settle();
    timers.tick(7999);
    await settle();
    assert.equal(state.health, '正在探活…');
    clock += 7880;
    timers.tick(1);
    await probe;
    assert.equal(state.health, '服务端工作异常\n地址 https://slow.example\n已连通，但不是正常的理迅服务\n耗时 120 毫秒');
  });

  it('keeps each run on its own timer; the run that ends last writes the verdict', async (t) => {
    const timers = fakeTimers();
    t.after(() => timers.restore());
    stubFetch(noAnswer);
    const slow = probeServer('https://first.example');
    await settle();
    timers.tick(5000);
    stubFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    await probeServer('https://second.example');
    assert.equal(state.health, '服务端工作异常\n地址 https://second.example\n无法连接');
    timers.tick(3000);
    await slow;
    assert.equal(state.health, '服务端工作异常\n地址 https://first.example\n连接超时，服务没有在时限内响应');
  });
});

describe('the address probed', () => {
  let window;

  before(() => {
    window = new Window();
    globalThis.document = window.document;
  });

  after(async () => {
    delete globalThis.document;
    await window.happyDOM.close();
  });

  it('takes the sign-in field when it holds text, else the stored address', async () => {
    document.body.innerHTML = '<form><input name="server" value="http://typed.example/"></form>';
    assert.equal(currentServerInput(), 'http://typed.example/');
    stubFetch(answer(200, '{"ok":true}'));
    await probeServer();
    await probeServer('');
    assert.deepEqual(
      requests.map((request) => request.url),
      ['http://typed.example/api/health', 'http://typed.example/api/health'],
    );
    await probeServer('https://given.example');
    assert.equal(requests[2].url, 'https://given.example/api/health');

    document.querySelector('input').value = '';
    assert.equal(currentServerInput(), 'https://stored.example');
    document.body.innerHTML = '';
    assert.equal(currentServerInput(), 'https://stored.example');
    await probeServer();
    assert.equal(requests[3].url, 'https://stored.example/api/health');
  });

  it('maps healthOk to the health line class', () => {
    for (const [healthOk, name] of [[true, 'ok'], [false, 'bad'], [null, '']]) {
      state.healthOk = healthOk;
      assert.equal(healthClass(), name);
    }
  });
});
