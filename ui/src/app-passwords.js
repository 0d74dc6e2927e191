// The account view's passwords for calendar apps: a phone's own reminders app, DAVx⁵ with
// Tasks.org or Thunderbird signs in to the service's CalDAV address with the user name and one of
// these, never with the account's password. Each is made by the service, shown once, and can be
// deleted (the app it was given to is then signed out).

import { drawIfShown, oneAtATime } from './account-requests.js';
import { api, isStale } from './api.js';
import { state } from './state.js';

/**
 * Loads GET /api/app-passwords into `state.appPasswords` (null meanwhile); a 404 marks the
 * service as having none (`appPasswordsMissing`), another failure leaves its message in
 * `appPasswordsFailure`. Never rejects.
 */
export async function loadAppPasswords() {
  state.appPasswords = null;
  state.appPasswordsFailure = '';
  state.appPasswordsMissing = false;
  drawIfShown();
  try {
    const answer = await api('/api/app-passwords');
    const list = Array.isArray(answer?.appPasswords) ? answer.appPasswords : [];
    state.appPasswords = list.filter((p) => p && typeof p === 'object' && typeof p.id === 'string');
  } catch (error) {
    if (isStale(error)) return;
    if (error.status === 404) state.appPasswordsMissing = true;
    else state.appPasswordsFailure = error.message;
  }
  drawIfShown();
}

/**
 * POST /api/app-passwords with the typed name; the answer's password is kept in
 * `state.newAppPassword` to be shown this once (until the view is left), and the list loads again.
 */
export function addAppPassword(input) {
  const name = String(input?.value ?? '').trim();
  if (!name) {
    state.status = '请给应用专用密码起个名字，比如“iPhone 提醒事项”';
    state.statusAt = null;
    drawIfShown();
    return Promise.resolve();
  }
  return oneAtATime(async () => {
    const answer = await api('/api/app-passwords', { method: 'POST', body: JSON.stringify({ name }) });
    state.newAppPassword = { name: String(answer.name ?? name), password: String(answer.password ?? '') };
    state.status = '';
    await loadAppPasswords();
  });
}

/** DELETE /api/app-passwords/{id}: the app that used it can no longer sign in. */
export function deleteAppPassword(id) {
  return oneAtATime(async () => {
    await api(`/api/app-passwords/${encodeURIComponent(id)}`, { method: 'DELETE' });
    state.status = '已删除应用专用密码，用它的应用需要重新设置';
    state.statusAt = null;
    await loadAppPasswords();
  });
}

/** Forgets the password shown once (leaving the account view). */
export function forgetNewAppPassword() {
  state.newAppPassword = null;
}

export const appPasswordBindings = [
  ['#add-app-password', 'click', () => addAppPassword(document.getElementById('app-password-name'))],
  ['[data-delete-app-password]', 'click', (event, button) => deleteAppPassword(button.dataset.deleteAppPassword)],
];
