// The request function through which every call to the vetrio service goes.

import { INGEST_LIMIT_MS, LOGOUT_LIMIT_MS, REQUEST_LIMIT_MS } from './config.js';
import { noteAnswered, noteNoAnswer } from './health.js';
import { state } from './state.js';
import { sessionHeaders } from './web-app.js';

/** What a failed request tells, by what happened. Never the web view's own (English) text. */
export const UNREACHABLE = '连不上服务'; // no answer: the fetch itself failed
export const TIMED_OUT = '服务响应超时'; // no full answer within the request's time limit
export const SERVER_ERROR = '服务出错'; // a 5xx without a text of its own
const FAILED = '请求失败'; // any other refusal without a text of its own

// Called when the service rejects the session (a 401 outside "/api/auth/"); session.js registers
// the real handler, so this module needs nothing from the session code.
let sessionRejected = () => {};

/** Registers what a 401 on a path outside "/api/auth/" does while a token is held. */
export function onSessionRejected(handler) {
  sessionRejected = handler;
}

/**
 * Ends the session as a 401 from the service does (for the event stream, which does not go
 * through api()); the caller says why and draws.
 */
export function rejectSession() {
  if (state.token) sessionRejected();
}

/** The service address without its trailing "/", to which paths are appended. */
export function serviceBase() {
  return state.server.endsWith('/') ? state.server.slice(0, -1) : state.server;
}

/**
 * A failed request. `kind` says what happened: "unreachable" (no answer), "timeout" (the time
 * limit), "server" (a 5xx answer) or "refused" (any other answer outside 2xx); `status` is the
 * answer's HTTP status (0 without one).
 */
export class RequestFailure extends Error {
  constructor(kind, message, status = 0) {
    super(message);
    this.name = 'RequestFailure';
    this.kind = kind;
    this.status = status;
  }
}

/** The kind of a request's failure ("unreachable", "timeout", "server", "refused"), or "". */
export function failureKind(error) {
  return error instanceof RequestFailure ? error.kind : '';
}

/** True for a failure after which the service may have never seen the request at all. */
export function gotNoAnswer(error) {
  const kind = failureKind(error);
  return kind === 'unreachable' || kind === 'timeout';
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
 * `options.method` defaults to GET; `options.body` is JSON text; `options.ifMatch` a version sent
 * as If-Match (a refusal's body is the failure's `body`). Resolves to the answer's body
 * object ({} when the body is empty or not a JSON object). Rejects with a RequestFailure whose
 * message is the text to show: the service's `error` when it has one, else "服务出错" for a 5xx
 * and "请求失败" for any other refusal; "连不上服务" when no answer arrives, "服务响应超时" when
 * the answer has not fully arrived within timeLimit(). The fetch leaves synchronously, before this
 * returns. A request without an answer puts the health line into its failed state; a 2xx answer
 * takes it out again (noteAnswered()). An answer that arrives after the
 * session it was sent in has ended rejects with a failure for which isStale() is true, and changes
 * nothing (a late 401 does not end the session now current).
 * With `options.as` "blob" a 2xx answer resolves to { blob, filename } instead: the body as it
 * came, and the file name of its Content-Disposition ("" without one).
 */
export async function api(path, options = {}) {
  const headers = sessionHeaders(state.token);
  if (options.body !== undefined && options.body !== null) headers['Content-Type'] = 'application/json';
  if (options.ifMatch !== undefined && options.ifMatch !== null) headers['If-Match'] = `"${options.ifMatch}"`;
  const base = serviceBase();
  // The session this request belongs to: its answer counts only while that session is current.
  const session = state.token;
  const limit = timeLimit(path);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limit);

  const asBlob = options.as === 'blob';
  let response;
  let body;
  let blob = null;
  try {
    response = await fetch(base + path, {
      method: options.method || 'GET',
      headers,
      body: options.body ?? undefined,
      credentials: 'same-origin', // the web app's session cookie; never sent to another origin
      signal: controller.signal,
    });
    if (asBlob) {
      blob = await response.blob();
      body = response.ok ? {} : parseBody(await blob.text());
    } else {
      body = parseBody(await response.text());
    }
  } catch {
    if (state.token !== session) throw new StaleAnswer();
    const kind = timedOut ? 'timeout' : 'unreachable';
    noteNoAnswer(kind);
    throw new RequestFailure(kind, timedOut ? TIMED_OUT : UNREACHABLE);
  } finally {
    clearTimeout(timer);
  }
  if (state.token !== session) throw new StaleAnswer();

  const status = response.status;
  if (status === 401 && state.token && !path.startsWith('/api/auth/')) sessionRejected();
  if (status < 200 || status > 299) {
    const own = typeof body.error === 'string' && body.error ? body.error : '';
    const server = status >= 500;
    const failure = new RequestFailure(server ? 'server' : 'refused', own || (server ? SERVER_ERROR : FAILED), status);
    failure.body = body; // a 412 carries the item as it is now
    throw failure;
  }
  noteAnswered();
  return asBlob ? { blob, filename: attachmentName(response.headers.get('Content-Disposition')) } : body;
}

// The file name of a Content-Disposition header (its plain filename="…" form), or "".
function attachmentName(header) {
  const match = /filename="([^"]*)"/i.exec(header || '') || /filename=([^;\s]+)/i.exec(header || '');
  return match ? match[1] : '';
}

/** How long a request to `path` may take, answer body included, before it is given up. */
export function timeLimit(path) {
  if (path === '/api/auth/logout') return LOGOUT_LIMIT_MS;
  return path === '/api/ingest' || path.startsWith('/api/me/export') || path === '/api/me/import'
    ? INGEST_LIMIT_MS
    : REQUEST_LIMIT_MS;
}

function parseBody(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}
