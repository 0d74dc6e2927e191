// The request function through which every call to the vetrio service goes.

import { state } from './state.js';

const FAILED = '请求失败';

// Called when the service rejects the session (a 401 outside "/api/auth/"); session.js registers
// the real handler, so this module needs nothing from the session code.
let sessionRejected = () => {};

/** Registers what a 401 on a path outside "/api/auth/" does while a token is held. */
export function onSessionRejected(handler) {
  sessionRejected = handler;
}

/**
 * Sends one request to the service at `state.server` + `path` (`path` begins with "/").
 * `options.method` defaults to GET; `options.body` is JSON text. Resolves to the answer's body
 * object ({} when the body is empty or not a JSON object). Rejects with an Error whose message
 * is the text to show: the service's `error`, "请求失败", or the web view's own text when no
 * answer arrives. The fetch leaves synchronously, before this returns.
 */
export async function api(path, options = {}) {
  const headers = {};
  if (state.token) headers.Authorization = `Bearer ${state.token}`;
  if (options.body !== undefined && options.body !== null) headers['Content-Type'] = 'application/json';
  const base = state.server.endsWith('/') ? state.server.slice(0, -1) : state.server;

  const response = await fetch(base + path, {
    method: options.method || 'GET',
    headers,
    body: options.body ?? undefined,
  });
  const body = parseBody(await response.text());

  // The token is tested now, when the answer arrives, not when the request left.
  if (response.status === 401 && state.token && !path.startsWith('/api/auth/')) sessionRejected();
  if (response.status < 200 || response.status > 299) {
    throw new Error(typeof body.error === 'string' && body.error ? body.error : FAILED);
  }
  return body;
}

function parseBody(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}
