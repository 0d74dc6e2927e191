// The account view's devices and data: the account's signed-in sessions (listed when the view
// opens, the others ended on request), exporting the items as a JSON file or a calendar, and
// importing such a JSON file.

import { drawIfShown, oneAtATime } from './account-requests.js';
import { api, isStale } from './api.js';
import { forgetNewAppPassword, loadAppPasswords } from './app-passwords.js';
import { hostBridge } from './host.js';
import { sayFailure } from './notice.js';
import { render } from './render.js';
import { loadTodos } from './session.js';
import { state } from './state.js';

/** What the view says when the service has no export (or import) route. */
export const NO_EXPORT = '服务不支持导出';
export const NO_IMPORT = '服务不支持导入';

/** How long an object address of a download lives after its click. */
export const REVOKE_AFTER_MS = 1000;


/**
 * Loads GET /api/me/sessions into `state.sessions` (null meanwhile: the view says "正在加载…");
 * a failure leaves null and its message in `state.sessionsFailure`. Draws the account view when
 * it is still shown. Never rejects.
 */
export async function loadSessions() {
  state.sessions = null;
  state.sessionsFailure = '';
  drawIfShown();
  try {
    const answer = await api('/api/me/sessions');
    state.sessions = Array.isArray(answer.sessions) ? answer.sessions.filter((s) => s && typeof s === 'object') : [];
  } catch (error) {
    if (isStale(error)) return;
    state.sessionsFailure = error.message;
  }
  drawIfShown();
}

/** Opens the account view and starts loading its session list and its app passwords. */
export function openAccount() {
  state.view = 'account';
  state.status = '';
  forgetNewAppPassword();
  loadSessions();
  loadAppPasswords();
}

/** POST /api/me/sessions/others/logout, then "已退出其他 N 台设备" and the list again. */
export function endOtherSessions() {
  return oneAtATime(async () => {
    const answer = await api('/api/me/sessions/others/logout', { method: 'POST', body: '{}' });
    const ended = Number.isFinite(answer.ended) ? answer.ended : 0;
    state.status = `已退出其他 ${ended} 台设备`;
    state.statusAt = null;
    await loadSessions();
  });
}

// Saves `blob` as a download named `filename`: an object address, a click on an <a download>,
// and the address released a moment later.
function saveFile(blob, filename) {
  const address = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = address;
  link.download = filename;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), REVOKE_AFTER_MS);
}

const EXPORTS = {
  json: { path: '/api/me/export', filename: 'vetrio-export.json' },
  ics: { path: '/api/me/export.ics', filename: 'vetrio-export.ics' },
};

export const SAVING = '正在保存到下载文件夹…';
export const NOT_SAVED = '没能保存到下载文件夹';

/**
 * How the desktop window's save of an export ended, from its "vetrio-host" event
 * `{type: "download", saved, name}`: the name is the file's own, numbered when an earlier export
 * had the name.
 */
export function onHostDownload(event) {
  const detail = event?.detail;
  if (!detail || detail.type !== 'download') return;
  const saved = detail.saved === true && typeof detail.name === 'string' && detail.name !== '';
  state.status = saved ? `已保存到下载文件夹：${detail.name}` : NOT_SAVED;
  state.statusAt = null;
  render();
}

/** Listens for the host's word on saved exports, in the desktop window only. */
export function startDownloads() {
  if (hostBridge()) window.addEventListener('vetrio-host', onHostDownload);
}

/** Fetches the export `kind` ("json" or "ics") and saves it as a download; a 404 says NO_EXPORT. */
export function exportItems(kind) {
  const { path, filename } = EXPORTS[kind] || EXPORTS.json;
  return oneAtATime(async () => {
    const answer = await api(path, { as: 'blob' });
    const name = answer.filename || filename;
    saveFile(answer.blob, name);
    // A browser shows its own download; the desktop window saves it without a word, so say where
    // once the host has told how the save ended (onHostDownload).
    state.status = hostBridge() ? SAVING : '';
    state.statusAt = null;
  }, (error) => (error.status === 404 ? NO_EXPORT : error.message));
}

/**
 * Posts the text of the chosen file to /api/me/import as it is, then says "已导入 N 条" and loads
 * the items again; a refusal shows the service's message (a 404: NO_IMPORT). The picker is
 * emptied, so the same file can be chosen again.
 */
export function importFile(input) {
  const file = input?.files?.[0];
  if (!file) return Promise.resolve();
  return oneAtATime(async () => {
    const body = await file.text();
    input.value = '';
    const answer = await api('/api/me/import', { method: 'POST', body });
    const count = Number.isFinite(answer.count) ? answer.count : 0;
    state.status = `已导入 ${count} 条`;
    state.statusAt = null;
    await loadTodos().catch((error) => {
      if (!isStale(error)) sayFailure(error, 'list');
    });
  }, (error) => (error.status === 404 ? NO_IMPORT : error.message));
}

/** The account view's bindings owned here. */
export const devicesBindings = [
  ['#end-others', 'click', () => endOtherSessions()],
  ['#export-json', 'click', () => exportItems('json')],
  ['#export-ics', 'click', () => exportItems('ics')],
  ['#import', 'click', () => document.getElementById('import-file')?.click()],
  ['#import-file', 'change', (event, input) => importFile(input)],
];
