// The page's one state record and how it is built from the stored session.

import { DEFAULT_AI_MODEL, DEFAULT_AI_URL } from './config.js';
import { keepsStoredServer, normalizeServer } from './server.js';
import { cookieSessionMark, isWebApp, webAppServer } from './web-app.js';

/**
 * A fresh state record from the stored session values (plain texts, secrets already
 * unprotected); absent values read as empty. Field order is part of the record's contract.
 * `statusAt` says where `status` is shown when not on the list's own status line (notice.js);
 * `pending` counts the account's captures waiting on this machine for the service (queue.js).
 * `sessions` is the account's signed-in sessions as the account view last loaded them (null while
 * not loaded), `sessionsFailure` why the last load failed, `devicesBusy` true while a request of
 * the view's device, export or import buttons runs (devices.js).
 * `undo` is what "撤销" takes back (actions.js): the item as the list held it, with `undoOf` for a
 * completion or reopening ({ kind: 'complete'|'reopen', completedAt } or, for a repeating item
 * moved on, { kind: 'advance', timeMillis, next }), without it for a deletion; or null.
 * `version` is the list version of the loaded items (null while unknown); `editBase` what the
 * editor opened at, { id, version, body } (editor.js), and `conflict` the clashes of a refused save
 * of it, { id, clashes: [{ field, mine, theirs, choice, mineEntry, theirsEntry }], gone } (`gone`:
 * the item was deleted elsewhere), or null.
 * When the stored address is replaced (empty, unreadable or local), the stored session belongs to
 * another service: token, account id and model key start empty, the names stay.
 * In the web app (web-app.js) the address is the page's origin, and a session the service keeps
 * in its cookie (stored `webSession`) starts as a cookie-session mark in `token`.
 */
export function initialState(stored = {}) {
  const web = isWebApp();
  const own = web || keepsStoredServer(stored.server);
  let token = (own && stored.token) || '';
  if (web) token = stored.webSession ? cookieSessionMark() : '';
  return {
    server: web ? webAppServer() : normalizeServer(stored.server),
    token,
    username: stored.user || '',
    userId: (own && stored.userId) || '',
    displayName: stored.display || '',
    ai: {
      baseUrl: stored.aiUrl || DEFAULT_AI_URL,
      model: stored.aiModel || DEFAULT_AI_MODEL,
      apiKey: (own && stored.aiKey) || '',
    },
    todos: [],
    filter: 'open',
    query: '',
    view: 'list',
    parsed: [],
    editingId: null,
    undo: null,
    clipboardOffer: null,
    capture: '',
    expandedId: null,
    busy: false,
    accountSaving: false,
    loading: false,
    status: '',
    health: '',
    healthOk: null,
    healthTarget: '',
    update: '',
    statusAt: null,
    pending: 0,
    sessions: null,
    sessionsFailure: '',
    devicesBusy: false,
    appPasswords: null,
    appPasswordsFailure: '',
    appPasswordsMissing: false,
    newAppPassword: null,
    version: null,
    editBase: null,
    conflict: null,
  };
}

/** The state record of this page; replaced field by field, never reassigned. */
export const state = initialState();

/** Puts `fresh` into the shared record in place (start-up and tests). */
export function resetState(fresh) {
  for (const key of Object.keys(state)) delete state[key];
  Object.assign(state, fresh);
}
