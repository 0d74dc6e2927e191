// Shared fixtures of the page's unit tests: a happy-dom document with #app, a recording
// localStorage, a stubbed fetch, a fake host bridge and a fake clock for timers. Importing this
// file only registers the clean-up of the page's timers at the end of the file; each test installs
// what it needs.

import { after } from 'node:test';
import { Window } from 'happy-dom';
import { setClock } from '../src/clock.js';
import { initialState, resetState } from '../src/state.js';
import { endWrites } from '../src/writes.js';

// Fixed for every page test: Beijing time, 2026-03-14 09:30:00 local.
export const TZ = 'Asia/Shanghai';
export const NOW = Date.UTC(2026, 2, 14, 1, 30, 0);

/** The text that every hostile-input test puts everywhere. */
export const HOSTILE = `<img src=x onerror="alert(1)">'"&</p><script>x</script>`;

// The real timer functions, so that settle() works while a test fakes the page's timers.
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;

// The timers the page set (request time limits, for instance): like those of a closed browser
// tab, they are dropped when the next page is installed and when the test file ends, so that a
// request a test leaves unanswered does not keep the file running until its limit.
const pageTimers = new Set();

function pageSetTimeout(fn, ms, ...args) {
  const id = realSetTimeout(() => {
    pageTimers.delete(id);
    fn(...args);
  }, ms);
  pageTimers.add(id);
  return id;
}

function pageClearTimeout(id) {
  pageTimers.delete(id);
  realClearTimeout(id);
}

function dropPageTimers() {
  for (const id of pageTimers) realClearTimeout(id);
  pageTimers.clear();
}

after(dropPageTimers);

/**
 * Installs a fresh happy-dom window as the page (globals window, document, localStorage), a fixed
 * clock, a fresh state record from `stored`, and no bridge. Returns the window.
 */
export function installPage({ stored = {}, storage = memoryStorage() } = {}) {
  process.env.TZ = TZ;
  setClock(() => NOW);
  dropPageTimers();
  globalThis.setTimeout = pageSetTimeout;
  globalThis.clearTimeout = pageClearTimeout;
  const window = new Window({ url: 'http://vetrio.localhost/' });
  window.document.body.innerHTML = '<div id="app"></div>';
  globalThis.window = window;
  globalThis.document = window.document;
  globalThis.localStorage = storage;
  delete globalThis.vetrioHost;
  resetState(initialState(stored));
  endWrites(); // no write of an earlier page holds the guard or waits for it
  return window;
}

/** A localStorage stand-in that records every write in `writes` as [key, value]. */
export function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    writes: [],
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem(key, value) {
      this.writes.push([key, String(value)]);
      map.set(key, String(value));
    },
    removeItem: (key) => map.delete(key),
    entries: () => Object.fromEntries(map),
  };
}

/**
 * Replaces fetch with `handler({ url, method, headers, body })`, which returns a Response, a
 * promise of one, or throws (no answer). Returns the list of calls made.
 */
export function stubFetch(handler) {
  const calls = [];
  globalThis.fetch = async (url, init = {}) => {
    const call = { url: String(url), method: init.method || 'GET', headers: { ...(init.headers || {}) }, body: init.body };
    calls.push(call);
    const signal = init.signal;
    Object.defineProperty(call, 'signal', { value: signal }); // for bodies that stall until aborted
    if (!signal) return handler(call);
    // Like a real fetch, an abort ends the wait for an answer that has not come.
    return new Promise((resolve, reject) => {
      const abort = () => reject(new DOMException('The operation was aborted.', 'AbortError'));
      if (signal.aborted) return abort();
      signal.addEventListener('abort', abort, { once: true });
      Promise.resolve()
        .then(() => handler(call))
        .then(resolve, reject);
    });
  };
  return calls;
}

/** An answer that never comes (until the request is aborted). */
export function never() {
  return new Promise(() => {});
}

/**
 * A fetch stub that answers by "METHOD path": a route is a Response, a function(call) giving one,
 * or a list whose entries answer in turn; anything else gets a 404. Returns the list of calls.
 */
export function stubRoutes(routes) {
  return stubFetch((call) => {
    const key = `${call.method} ${new URL(call.url).pathname}`;
    let route = routes[key];
    if (Array.isArray(route)) route = route.shift();
    if (!route) return answer(404, { error: `no route ${key}` });
    return typeof route === 'function' ? route(call) : route;
  });
}

/** A promise with its resolve function, for answers a test releases itself. */
export function later() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

/** A JSON (or, for a string, raw) answer. */
export function answer(status, body) {
  const text = typeof body === 'string' ? body : body === undefined ? '' : JSON.stringify(body);
  // A 204 may carry no body at all.
  return new Response(text === '' ? null : text, { status, headers: { 'Content-Type': 'application/json' } });
}

/**
 * Installs a fake globalThis.vetrioHost. Its protect_secret answers "vetrio-sealed:" + base64 of
 * "fake:" + value; `protect`/`unprotect` may be replaced to fail or delay. Returns the fake.
 */
export function installBridge(overrides = {}) {
  const fake = {
    calls: [],
    protect: async (value) => sealFake(value),
    unprotect: async (value) => {
      const plain = Buffer.from(value.slice('vetrio-sealed:'.length), 'base64').toString('utf8');
      if (!plain.startsWith('fake:')) throw new Error('cannot unprotect');
      return plain.slice(5);
    },
    clipboard: async () => '',
    ...overrides,
  };
  globalThis.vetrioHost = Object.freeze({
    invoke(command, args) {
      fake.calls.push([command, args]);
      if (command === 'protect_secret') return fake.protect(args.value);
      if (command === 'unprotect_secret') return fake.unprotect(args.value);
      if (command === 'read_clipboard') return fake.clipboard();
      if (fake.commands?.[command]) return fake.commands[command](args);
      return Promise.reject(new Error('unknown command'));
    },
  });
  return fake;
}

/** The fake bridge's sealed form of `value`. */
export function sealFake(value) {
  return `vetrio-sealed:${Buffer.from(`fake:${value}`).toString('base64')}`;
}


/**
 * Records the object addresses the page makes (`created`) and releases (`revoked`); the real
 * functions still do the work. `restore()` puts them back.
 */
export function recordObjectUrls() {
  const { createObjectURL, revokeObjectURL } = URL;
  const record = {
    created: [],
    revoked: [],
    restore() {
      URL.createObjectURL = createObjectURL;
      URL.revokeObjectURL = revokeObjectURL;
    },
  };
  URL.createObjectURL = (blob) => {
    const address = createObjectURL(blob);
    record.created.push(address);
    return address;
  };
  URL.revokeObjectURL = (address) => {
    record.revoked.push(address);
    revokeObjectURL(address);
  };
  return record;
}

/** Lets pending promise callbacks and zero-delay timers run. */
export function settle(ms = 0) {
  return new Promise((resolve) => realSetTimeout(resolve, ms));
}

/**
 * Replaces the global setTimeout and clearTimeout with a clock that only moves when `tick(ms)` is
 * called, running the timers that fall due in their order. `restore()` puts the real ones back.
 * (Our own, so that the tests run alike on every Node version.)
 */
export function fakeTimers() {
  const before = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout };
  let now = 0;
  let next = 0;
  const timers = new Map();
  globalThis.setTimeout = (fn, ms = 0, ...args) => {
    next += 1;
    timers.set(next, { at: now + Math.max(0, Number(ms) || 0), fn, args });
    return next;
  };
  globalThis.clearTimeout = (id) => {
    timers.delete(id);
  };
  return {
    tick(ms) {
      const until = now + ms;
      for (;;) {
        let due = null;
        for (const [id, timer] of timers) {
          if (timer.at <= until && (!due || timer.at < due[1].at)) due = [id, timer];
        }
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn(...due[1].args);
      }
      now = until;
    },
    /** How many timers are waiting. */
    get pending() {
      return timers.size;
    },
    restore() {
      Object.assign(globalThis, before);
    },
  };
}
