// The live changes: the service's event stream (GET /api/events), read with fetch and a stream
// reader while a session is held, so that what another device writes reaches the list without a
// reload. Each "change" event with a list version above the loaded one asks for the items written
// since (the `changed` hook, session.js). A lost stream is opened again after a back-off of 1 s
// doubling to 30 s, with jitter; while it stays down after a failed attempt the status says so.
// A 401 ends the session as every 401 does. A service that has no stream (404: older than live
// changes) is left alone: the focus reload still brings the list up to date.

import { rejectSession, serviceBase } from './api.js';
import { render } from './render.js';
import { sseParser } from './sse.js';
import { state } from './state.js';
import { sessionHeaders } from './web-app.js';

/** The status while the stream is down after a failed attempt to open it. */
export const OFFLINE = '离线：改动会在连上后同步';

/** The first wait before the stream is opened again, and the longest. */
export const RETRY_FIRST_MS = 1000;
export const RETRY_LAST_MS = 30000;

/** A stream silent for this long (the service sends a keepalive every 25 s) counts as lost. */
export const QUIET_LIMIT_MS = 60000;

const EXPIRED = '登录已过期，请重新登录';

/**
 * The wait before attempt `attempt` (0 for the first after a loss): 1 s doubling, at most 30 s,
 * each spread by ±25 % (`random` gives [0, 1)) so that many clients do not come back at once.
 */
export function retryDelay(attempt, random = Math.random) {
  const base = Math.min(RETRY_LAST_MS, RETRY_FIRST_MS * 2 ** Math.max(0, attempt));
  return Math.min(RETRY_LAST_MS, Math.round(base * (0.75 + random() * 0.5)));
}

// Seams filled in main.js: what a newer version asks for, and how the status is drawn.
const hooks = {
  changed: () => {},
  redraw: () => render(),
};

/** Registers `changed(version)` (a newer list version was announced) and/or `redraw()`. */
export function setLiveHooks({ changed, redraw } = {}) {
  if (changed) hooks.changed = changed;
  if (redraw) hooks.redraw = redraw;
}

// The subscription of the current session, or null: { token, controller, retry, quiet, attempt }.
let current = null;

/** True while the stream of the current session is open (tests). */
export function liveOpen() {
  return Boolean(current?.open);
}

/** Opens the stream for the session now held (closing any other); nothing without a token. */
export function startLive() {
  stopLive();
  if (!state.token) return;
  current = { token: state.token, controller: null, retry: null, quiet: null, attempt: 0, open: false };
  connect(current);
}

/** Closes the stream and forgets any pending attempt (sign-out, session ended). */
export function stopLive() {
  const sub = current;
  if (!sub) return;
  current = null;
  clearTimeout(sub.retry);
  clearTimeout(sub.quiet);
  sub.controller?.abort();
  clearOffline();
}

/** Tries again at once when an attempt is waiting (the system says the network is back). */
export function retryNow() {
  const sub = current;
  if (!sub || sub.open || sub.retry === null) return;
  clearTimeout(sub.retry);
  sub.retry = null;
  connect(sub);
}

function live(sub) {
  return current === sub && state.token === sub.token;
}

function clearOffline() {
  if (state.status !== OFFLINE) return false;
  state.status = '';
  state.statusAt = null;
  return true;
}

async function connect(sub) {
  sub.retry = null;
  const controller = new AbortController();
  sub.controller = controller;
  let response;
  try {
    response = await fetch(`${serviceBase()}/api/events`, {
      headers: { ...sessionHeaders(sub.token), Accept: 'text/event-stream' },
      cache: 'no-store',
      credentials: 'same-origin', // the web app's session cookie; never sent to another origin
      signal: controller.signal,
    });
  } catch {
    failed(sub);
    return;
  }
  if (!live(sub)) {
    controller.abort();
    return;
  }
  if (response.status === 401) {
    await rejected(response);
    return;
  }
  if (response.status === 404) {
    response.body?.cancel().catch(() => {});
    current = null; // a service without live changes
    return;
  }
  if (!response.ok || !response.body) {
    response.body?.cancel().catch(() => {});
    failed(sub);
    return;
  }
  await read(sub, response.body);
}

// Reads the open stream until it ends or fails, then arranges the next attempt.
async function read(sub, body) {
  sub.open = true;
  sub.attempt = 0;
  if (clearOffline()) hooks.redraw();
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const parser = sseParser((event) => {
    if (event.type !== 'change' || !live(sub)) return;
    let version = null;
    try {
      version = JSON.parse(event.data)?.version;
    } catch {
      return; // not ours: nothing to learn from it
    }
    if (!Number.isSafeInteger(version)) return;
    if (state.version === null || state.version === undefined || version > state.version) hooks.changed(version);
  });
  try {
    for (;;) {
      watch(sub);
      const { done, value } = await reader.read();
      if (done || !live(sub)) break;
      parser.push(decoder.decode(value, { stream: true }));
    }
  } catch {
    // lost: the connection broke, or the watch gave it up
  }
  clearTimeout(sub.quiet);
  parser.end();
  reader.cancel().catch(() => {});
  sub.open = false;
  if (!live(sub)) return;
  schedule(sub);
}

// Gives the stream up when nothing, not even a keepalive, has come for QUIET_LIMIT_MS.
function watch(sub) {
  clearTimeout(sub.quiet);
  sub.quiet = setTimeout(() => sub.controller?.abort(), QUIET_LIMIT_MS);
}

// An attempt that did not open the stream: it is tried again; when it was itself a second try
// (after a loss, or after a first attempt that failed) the status says the changes wait.
function failed(sub) {
  if (!live(sub)) return;
  if (sub.attempt > 0 && state.status !== OFFLINE) {
    state.status = OFFLINE;
    state.statusAt = null;
    hooks.redraw();
  }
  schedule(sub);
}

function schedule(sub) {
  const wait = retryDelay(sub.attempt);
  sub.attempt += 1;
  sub.retry = setTimeout(() => {
    if (live(sub)) connect(sub);
  }, wait);
}

async function rejected(response) {
  let message = EXPIRED;
  try {
    const body = JSON.parse(await response.text());
    if (typeof body?.error === 'string' && body.error) message = body.error;
  } catch {
    // the usual text
  }
  rejectSession();
  state.status = message;
  state.statusAt = null;
  render();
}
