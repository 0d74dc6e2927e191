// The page as the service's web app (index.html marked by the service's build): the address is the
// page's origin, and the session is a cookie the page never sees: no Authorization header, the
// same-origin credentials mode, no token stored, only a flag that a session is held, which a reload
// takes up again and a sign-out clears. The desktop-only parts are not drawn.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { addBindings, render } from '../src/render.js';
import { dropSession, loginBindings, sessionBindings, signOut, start } from '../src/session.js';
import { initialState, resetState, state } from '../src/state.js';
import { loadStored, savesSettled } from '../src/store.js';
import { answer, installPage, memoryStorage, settle } from './page-env.js';

onSessionRejected(dropSession);
addBindings('login', loginBindings);
addBindings('workspace', sessionBindings);

const ORIGIN = 'https://todo.example';
const USER = { id: '7', username: 'amy', displayName: '艾米' };

let window;
let storage;
let calls;

// A page at ORIGIN with the service's mark, its state started from `storage` as start() would.
async function installWebApp() {
  window = installPage({ storage });
  window.happyDOM.setURL(`${ORIGIN}/`);
  const mark = window.document.createElement('meta');
  mark.setAttribute('name', 'vetrio-web-app');
  mark.setAttribute('content', '1');
  window.document.head.append(mark);
  resetState(initialState(await loadStored()));
}

// fetch as the page calls it, with what the real one would send: the URL, method, headers and
// credentials mode. Answers by "METHOD path".
function stubService(routes) {
  calls = [];
  globalThis.fetch = async (url, init = {}) => {
    const call = { url: String(url), method: init.method || 'GET', headers: { ...(init.headers || {}) }, credentials: init.credentials };
    calls.push(call);
    const route = routes[`${call.method} ${new URL(call.url).pathname}`];
    return typeof route === 'function' ? route(call) : route ?? answer(404, { error: 'none' });
  };
}

const app = () => document.getElementById('app');

beforeEach(async () => {
  storage = memoryStorage();
  await installWebApp();
});

describe('the web app', () => {
  it('takes its origin as the address and draws no address field nor update check', () => {
    assert.equal(state.server, ORIGIN);
    render();
    assert.ok(app().querySelector('#login-form'));
    assert.equal(app().querySelector('input[name="server"]'), null);
    assert.equal(app().querySelector('#check-update'), null);
    assert.ok(app().querySelector('#probe'));
  });

  it('signs in without a token, keeps none, and is still signed in after a reload', async () => {
    stubService({
      'POST /api/auth/login': () => answer(200, { user: USER }),
      'GET /api/todos': () => answer(200, { todos: [{ id: '1', content: '买牛奶' }] }),
    });
    render();
    app().querySelector('input[name="username"]').value = 'amy';
    app().querySelector('input[name="password"]').value = 'secret1';
    app().querySelector('#login-form').dispatchEvent(new window.Event('submit', { cancelable: true }));
    await settle(10);
    assert.ok(app().querySelector('[data-menu="logout"]'), 'signed in');
    // The event stream goes like every other call: with the cookie, never a bearer token.
    assert.deepEqual(calls.map((c) => `${c.method} ${c.url}`), [
      `POST ${ORIGIN}/api/auth/login`,
      `GET ${ORIGIN}/api/todos`,
      `GET ${ORIGIN}/api/events`,
    ]);
    for (const call of calls) {
      assert.equal(call.headers.Authorization, undefined);
      assert.equal(call.credentials, 'same-origin');
    }
    await savesSettled();
    assert.equal(storage.getItem('vetrio.token'), '');
    assert.equal(storage.getItem('vetrio.webSession'), '1');
    assert.equal(storage.getItem('vetrio.server'), ORIGIN);
    for (const [key, value] of storage.writes) assert.ok(!value.includes(state.token), `${key} holds the session mark`);

    // A reload: the stored flag stands for the cookie, and the items load with it.
    await installWebApp();
    stubService({ 'GET /api/todos': () => answer(200, { todos: [{ id: '1', content: '买牛奶' }] }) });
    await start();
    assert.ok(app().querySelector('[data-menu="logout"]'));
    assert.match(app().querySelector('.list').textContent, /买牛奶/);
    assert.ok(calls.some((c) => c.url === `${ORIGIN}/api/todos`));
    for (const call of calls) assert.equal(call.headers.Authorization, undefined, call.url);
  });

  it('forgets the session on sign-out and when the service rejects the cookie', async () => {
    stubService({ 'POST /api/auth/logout': () => answer(200, { ok: true }) });
    storage.setItem('vetrio.webSession', '1');
    await installWebApp();
    assert.ok(state.token);
    signOut();
    await savesSettled();
    assert.equal(storage.getItem('vetrio.webSession'), '');
    assert.deepEqual(calls.map((c) => [c.url, c.credentials, c.headers.Authorization]), [
      [`${ORIGIN}/api/auth/logout`, 'same-origin', undefined],
    ]);

    storage.setItem('vetrio.webSession', '1');
    await installWebApp();
    stubService({ 'GET /api/todos': () => answer(401, { error: '登录已过期，请重新登录' }) });
    await start();
    await savesSettled();
    assert.ok(app().querySelector('#login-form'));
    assert.equal(storage.getItem('vetrio.webSession'), '');
  });
});
