// The request function through which every call to the vetrio service goes.

import { INGEST_LIMIT_MS, REQUEST_LIMIT_MS } from './config.js';
import { state } from './state.js';

const FAILED = '请求失败';

// Called when the service rejects the session (a 401 outside "/api/auth/"); session.js registers
// the real handler, so this module needs nothing from the session code.
let sessionRejected = () => {};

/** Registers what a 401 on a path outside "/api/auth/" does while a token is held. */
export function onSessionRejected(handler) {
  sessionRejected = handler;
}

/** The failure of a request whose answer came for a session that is no longer current. */
class StaleAnswer extends Error {
  constructor() {
    super('');
    this.name = 'StaleAnswer';
  }
}

/**
 * True for the failure of a request sent in a session that has ended meanwhile (signed out,
 * rejected, or another sign-in): such an answer changes nothing, not even the status line.
 */
export function isStale(error) {
  return error instanceof StaleAnswer;
}

/**
 * Sends one request to the service at `state.server` + `path` (`path` begins with "/").
 * `options.method` defaults to GET; `options.body` is JSON text. Resolves to the answer's body
 * object ({} when the body is empty or not a JSON object). Rejects with an Error whose message
 * is the text to show: the service's `error`, "请求失败", the web view's own text when no
 * answer arrives, or timeoutMessage() when the answer has not fully arrived within timeLimit(). The fetch leaves synchronously, before this returns. An answer that arrives
 * after the session it was sent in has ended rejects with a failure for which isStale() is true,
 * and changes nothing (a late 401 does not end the session now current).
 */
export async function api(path, options = {}) {
  const headers = {};
  if (state.token) headers.Authorization = `Bearer ${state.token}`;
  if (options.body !== undefined && options.body !== null) headers['Content-Type'] = 'application/json';
  const base = state.server.endsWith('/') ? state.server.slice(0, -1) : state.server;
  // The session this request belongs to: its answer counts only while that session is current.
  const session = state.token;
  const limit = timeLimit(path);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limit);

  let response;
  let body;
  try {
    response = await fetch(base + path, {
      method: options.method || 'GET',
      headers,
      body: options.body ?? undefined,
      signal: controller.signal,
    });
    body = parseBody(await response.text());
  } catch (error) {
    if (state.token !== session) throw new StaleAnswer();
    if (timedOut) throw new Error(timeoutMessage(limit));
    throw error;
  } finally {
    clearTimeout(timer);
  }
  if (state.token !== session) throw new StaleAnswer();

  if (response.status === 401 && state.token && !path.startsWith('/api/auth/')) sessionRejected();
  if (response.status < 200 || response.status > 299) {
    throw new Error(typeof body.error === 'string' && body.error ? body.error : FAILED);
  }
  return body;
}

/** How long a request to `path` may take, answer body included, before it is given up. */
export function timeLimit(path) {
  return path === '/api/ingest' ? INGEST_LIMIT_MS : REQUEST_LIMIT_MS;
}

/** The failure message of a request given up after `limit` ms. */
export function timeoutMessage(limit) {
  return `请求超时：服务 ${Math.round(limit / 1000)} 秒内没有回应，请稍后再试`;
}

function parseBody(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}
