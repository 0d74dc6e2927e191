// Sign-in, registration, sign-out, loading the items, and the page's start-up sequence.

import { api, isStale } from './api.js';
import { now } from './clock.js';
import { applyDelta, versionOf } from './delta.js';
import { retryNow, startLive, stopLive } from './live.js';
import { checkDesktopUpdate } from './update.js';
import { SCHEME_MESSAGE, currentServerInput, forgetOtherVerdict, hasWebScheme, probeServer } from './health.js';
import { render } from './render.js';
import { sayFailure } from './notice.js';
import { keepsStoredServer } from './server.js';
import { initialState, resetState, state } from './state.js';
import { loadStored, queueKey, readQueue, saveSession, storeServer } from './store.js';
import { cookieSessionMark, isWebApp, webAppServer } from './web-app.js';
import { endWrites } from './writes.js';

// Seams filled by the modules that own these jobs (registered in main.js):
// offerClipboard runs after every successful load and on window focus; onKey gets every keydown;
// redrawItems draws the items after a change that came from elsewhere (the list alone, keeping
// what is typed and focused, see list.js).
const hooks = {
  offerClipboard: () => {},
  onKey: () => {},
  redrawItems: () => render(),
};

/** Registers the clipboard offer, the document key handler and/or the items' redraw. */
export function setHooks({ offerClipboard, onKey, redrawItems } = {}) {
  if (offerClipboard) hooks.offerClipboard = offerClipboard;
  if (onKey) hooks.onKey = onKey;
  if (redrawItems) hooks.redrawItems = redrawItems;
}

function startOffer() {
  // Not awaited: the offer must never hold up or fail the load that started it.
  Promise.resolve()
    .then(() => hooks.offerClipboard())
    .catch(() => {});
}

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The number of the signed-in account's captures waiting on this machine (see queue.js).
function countPending() {
  state.pending = state.token ? readQueue(queueKey(state)).length : 0;
}

/**
 * Loads the account's items: replaces `state.todos`, renders, then starts the clipboard offer.
 * Rejects with the request's error, leaving `state.todos` and the view as they were. Either way
 * the first load of the session (`state.loading`) is over.
 */
export async function loadTodos() {
  const body = await fetchTodos();
  takeAll(body);
  render();
  startOffer();
}

// When the items were last loaded (the page's clock), and the quiet reload under way, if any.
let loadedAt = 0;
let quietReload = null;

/** Items older than this are loaded again, quietly, when the window gains the focus. */
export const QUIET_RELOAD_AFTER_MS = 60000;

// The whole list of an answer and its version.
function takeAll(body) {
  state.todos = Array.isArray(body.todos) ? body.todos : [];
  state.version = versionOf(body);
}

// GET /api/todos (or, with `since`, the changes after that version); on success the first load
// of the session is over and the time is noted.
async function fetchTodos(since = null) {
  let body;
  try {
    body = await api(since === null ? '/api/todos' : `/api/todos?since=${since}`);
  } catch (error) {
    if (!isStale(error)) state.loading = false;
    throw error;
  }
  state.loading = false;
  loadedAt = now();
  forgetOtherVerdict(state.server);
  return body;
}

/**
 * Loads the items again without a word when the last load is more than a minute old, so that
 * items added on another device appear (run when the window gains the focus). Nothing else
 * changes: no status text; typing, caret, the expanded card, the scroll position and an open
 * editor stay. A failure is silent, except a 401, which ends the session as always and says why.
 * Resolves when done; never rejects.
 */
export async function reloadQuietly() {
  if (!state.token || state.loading || state.busy || quietReload) return;
  if (now() - loadedAt <= QUIET_RELOAD_AFTER_MS) return;
  quietReload = (async () => {
    try {
      await catchUp();
    } catch (error) {
      if (isStale(error) || state.token) return; // silent, unless the session was rejected
      state.status = error.message;
      render();
    } finally {
      quietReload = null;
    }
  })();
  await quietReload;
}

// Brings the loaded items up to the service's: only the changes after the loaded version when it
// is known, else the whole list; draws what changed. Rejects with the request's error.
async function catchUp() {
  const since = state.version;
  if (since === null || since === undefined) {
    takeAll(await fetchTodos());
    hooks.redrawItems();
    return;
  }
  const body = await fetchTodos(since);
  const version = versionOf(body);
  // An answer older than what came meanwhile (a full load that finished first) changes nothing.
  if (state.version !== since && version !== null && state.version !== null && version <= state.version) return;
  const { todos, changed } = applyDelta(state.todos, body);
  state.version = version;
  if (changed && !changed.size) return;
  state.todos = todos;
  hooks.redrawItems();
}

// The catching up under way, and whether another change was announced while it ran.
let sync = null;
let syncAgain = false;

/**
 * Brings the items up to date after the service announced a newer version (live.js): the changes
 * since the loaded version, applied and drawn card by card. Announcements during a run make one
 * more run after it. Quiet: a failure says nothing (the next announcement or the focus reload
 * tries again), except a 401, which ends the session and says why. Resolves when done.
 */
export function syncSince() {
  if (!state.token) return Promise.resolve();
  if (sync) {
    syncAgain = true;
    return sync;
  }
  sync = (async () => {
    try {
      do {
        syncAgain = false;
        await catchUp();
      } while (syncAgain && state.token);
    } catch (error) {
      if (isStale(error) || state.token) return;
      state.status = error.message;
      render();
    } finally {
      sync = null;
    }
  })();
  return sync;
}

// The account whose session ended last in this run, so that the next sign-in can tell whether
// another account takes over.
let endedAccount = '';

function endSession() {
  if (state.userId) endedAccount = state.userId;
  state.token = '';
  state.todos = [];
  state.version = null;
  state.undo = null;
  state.loading = false;
  endWrites();
  stopLive();
}

/** Drops a session that the service rejected; the caller renders. */
export function dropSession() {
  endSession();
  saveSession();
}

function formValue(form, name) {
  const input = form && form.elements.namedItem(name);
  return input && typeof input.value === 'string' ? input.value : '';
}

// Another account signs in: nothing of the previous one stays, neither its items and undo record
// nor its drafts (capture text, editor entries and the item they change), its clipboard offer,
// search or expanded card; the list view is shown.
function leaveAccount() {
  Object.assign(state, {
    todos: [],
    undo: null,
    view: 'list',
    editingId: null,
    editBase: null,
    conflict: null,
    parsed: [],
    capture: '',
    clipboardOffer: null,
    query: '',
    expandedId: null,
  });
}

/** One sign-in (`register` false) or registration (`register` true) attempt from the form. */
export async function auth(event, register) {
  event?.preventDefault();
  const form = document.getElementById('login-form');
  const server = isWebApp() ? webAppServer() : formValue(form, 'server');
  if (!hasWebScheme(server)) {
    // The probe's rule: an address without a scheme is named as such, and nothing is sent or stored.
    state.status = SCHEME_MESSAGE;
    render();
    return;
  }
  state.server = server.trim();
  state.username = formValue(form, 'username').trim();
  state.displayName = formValue(form, 'displayName').trim();
  const password = formValue(form, 'password'); // exactly as typed
  saveSession(); // the typed address and names stay stored whatever the outcome

  state.status = register ? '正在注册…' : '正在登录…';
  render();

  const body = JSON.stringify({ username: state.username, password, displayName: state.displayName });
  try {
    const answer = await api(register ? '/api/auth/register' : '/api/auth/login', { method: 'POST', body });
    const user = answer.user && typeof answer.user === 'object' ? answer.user : {};
    const previousId = state.userId || endedAccount;
    state.token = isWebApp() ? cookieSessionMark() : text(answer.token);
    state.username = text(user.username);
    state.userId = text(user.id);
    state.displayName = text(user.displayName);
    if (user.ai && typeof user.ai === 'object') {
      state.ai = { baseUrl: text(user.ai.baseUrl), model: text(user.ai.model), apiKey: text(user.ai.apiKey) };
    }
    if (previousId && previousId !== state.userId) leaveAccount();
    countPending();
    state.status = '';
    state.loading = true; // the list says so until the items are in
    forgetOtherVerdict(state.server);
    saveSession();
    try {
      await loadTodos();
    } finally {
      // After the first load, so that its version is known when the first event comes; after a
      // failed one too: the stream's first event then brings the items.
      if (state.token) startLive();
    }
  } catch (error) {
    if (isStale(error)) return; // another attempt or a sign-out came first
    // Below the sign-in form's buttons, or above the list when the first load failed.
    sayFailure(error, state.token ? 'list' : 'login');
    render();
  }
}

/**
 * Signs out: tells the service to end the session (POST /api/auth/logout, not awaited, given up
 * after a short limit, its outcome unseen) and at once forgets token, account id and model key
 * here, keeping the address, the names and the model address and name.
 */
export function signOut() {
  // The request leaves synchronously with the token still held; its answer is stale by then.
  if (state.token) api('/api/auth/logout', { method: 'POST', body: '{}' }).catch(() => {});
  endSession();
  state.userId = '';
  state.ai = { ...state.ai, apiKey: '' };
  saveSession();
  state.view = 'list';
  render();
}

/** The sign-in view's bindings. */
export const loginBindings = [
  ['#login-form', 'submit', (event) => auth(event, false)],
  ['#register', 'click', (event) => auth(event, true)],
];

/** Bindings of the "探活" and "检查更新" buttons, in whichever view draws them. */
export const upkeepBindings = [
  ['#probe', 'click', () => probeServer(currentServerInput())],
  ['#check-update', 'click', () => checkDesktopUpdate()],
];

/** The workspace's bindings owned here: the menu's sign-out. */
export const sessionBindings = [['[data-menu="logout"]', 'click', () => signOut()]];

/**
 * The page's start-up: state from the store, listeners, the normalised address written back,
 * the first render, the probe (its request leaves first) when an address was stored, then the
 * items when a token is held. A first start with nothing stored probes nothing: no verdict about
 * an address nobody typed.
 */
export async function start() {
  const stored = await loadStored();
  resetState(initialState(stored));
  window.addEventListener('online', () => retryNow());
  window.addEventListener('focus', () => {
    reloadQuietly();
    if (state.token && state.view === 'list') startOffer();
  });
  document.addEventListener('keydown', (event) => hooks.onKey(event));
  state.loading = Boolean(state.token);
  countPending();
  const hadServer = String(stored.server ?? '').trim() !== '';
  if (hadServer) storeServer(state.server);
  // A session stored for an address that was replaced is forgotten in the store too, so that it
  // never reaches the service now in its place.
  if ((stored.token || stored.userId || stored.aiKey) && !keepsStoredServer(stored.server)) saveSession();
  render();
  if (hadServer) probeServer();
  if (!state.token) return;
  try {
    await loadTodos();
  } catch (error) {
    if (isStale(error)) return;
    sayFailure(error, 'list');
    // Only for this run: the store keeps the token and the next start tries it again.
    if (error.message.includes('登录')) state.token = '';
    render();
  }
  if (state.token) startLive();
}
