// The account view: display name, password and the account's recognition settings, with the
// service probe and the update check. Drawn in the workspace's main section.

import { healthClass } from '../health-class.js';
import { escapeAttr, escapeHtml } from '../html.js';
import { formatTime } from '../queries.js';
import { reminderCard } from '../reminders.js';
import { desktopOnly } from '../web-app.js';

// Keys of the default model provider (xAI) begin with this prefix.
const KEY_PLACEHOLDER = 'xai-...';

function field(caption, input) {
  return `<label class="field"><span>${caption}</span>${input}</label>`;
}

function textInput(id, value) {
  return `<input id="${id}" type="text" value="${escapeAttr(value)}">`;
}

/**
 * The account view for `s`. Every field is filled from the state on each render, so unsaved
 * typing is gone after a rebuild and both password fields are always drawn empty. It is no form:
 * Enter in a field submits nothing.
 */
export function accountView(s) {
  const ai = s.ai || {};
  const healthClasses = ['health', healthClass(s)].filter(Boolean).join(' ');
  return `<div class="review">
<div class="row"><button id="back" class="ghost" type="button">返回</button></div>
<div class="card item-edit">
<strong>${escapeHtml(s.displayName || s.username)}</strong>
<p class="quiet">用户名 ${escapeHtml(s.username)}。这个空间里的待办只有你能看到。</p>
${field('显示名', textInput('profile-name', s.displayName))}
${field('当前密码', '<input id="old-password" type="password" value="">')}
${field('新密码', '<input id="new-password" type="password" value="" placeholder="留空则不修改">')}
<p class="quiet">识别配置存在这个账号里，手机和桌面登录后会自动带上。</p>
${field('模型接口', textInput('ai-url', ai.baseUrl))}
${field('模型名', textInput('ai-model', ai.model))}
${field('API Key', `<input id="ai-key" type="password" value="${escapeAttr(ai.apiKey)}" placeholder="${KEY_PLACEHOLDER}">`)}
<button id="probe" class="ghost" type="button">探活</button>
${desktopOnly('<button id="check-update" class="ghost" type="button">检查更新</button>')}
<p class="${healthClasses}">${escapeHtml(s.health || '尚未探活')}</p>
<p class="health">${escapeHtml(s.update)}</p>
${s.accountSaving ? '<button id="save-account" class="btn" type="button" disabled>正在保存…</button>' : '<button id="save-account" class="btn" type="button">保存到账号</button>'}
<p class="status">${escapeHtml(s.status)}</p>
</div>
${reminderCard()}
${devicesCard(s)}
${appPasswordsCard(s)}
</div>`;
}

const KINDS = { desktop: '桌面端', browser: '浏览器' };

function sessionRow(session) {
  const kind = KINDS[session.kind] || '其他';
  const address = session.address === null || session.address === undefined ? '' : String(session.address);
  const used = formatTime(Number(session.lastUsed)) || '—';
  const here = session.current === true ? ' <span class="here">本机</span>' : '';
  return `<li><strong>${kind}</strong>${here} <span class="quiet">${escapeHtml(address || '地址不明')} · 最近使用 ${escapeHtml(used)}</span></li>`;
}

function sessionList(s) {
  if (s.sessionsFailure) return `<p class="health bad">${escapeHtml(s.sessionsFailure)}</p>`;
  if (!Array.isArray(s.sessions)) return '<p class="quiet">正在加载…</p>';
  return `<ul class="sessions">${s.sessions.map(sessionRow).join('')}</ul>`;
}

// "退出其他设备" can end something only when a session other than this one is listed.
function othersButton(s) {
  const others = Array.isArray(s.sessions) && s.sessions.some((session) => session && session.current !== true);
  const disabled = !others || s.devicesBusy ? ' disabled' : '';
  return `<button id="end-others" class="ghost" type="button"${disabled}>退出其他设备</button>`;
}

/** The account's signed-in devices, and exporting and importing its items. */
function devicesCard(s) {
  const busy = s.devicesBusy ? ' disabled' : '';
  return `<div class="card devices">
<strong>登录的设备</strong>
${sessionList(s)}
${othersButton(s)}
<strong>导出我的待办</strong>
<p class="quiet">导出的 JSON 含全部待办和图片，可以在这里导入；日历文件可导入其他日历应用。</p>
<div class="row">
<button id="export-json" class="ghost" type="button"${busy}>导出 JSON</button>
<button id="export-ics" class="ghost" type="button"${busy}>导出日历 (.ics)</button>
<button id="import" class="ghost" type="button"${busy}>导入</button>
<input id="import-file" type="file" accept=".json,application/json" hidden>
</div>
</div>`;
}

function appPasswordRow(p) {
  const made = formatTime(Number(p.createdAt)) || '—';
  const used = Number.isFinite(Number(p.lastUsed)) && p.lastUsed !== null ? formatTime(Number(p.lastUsed)) : '从未使用';
  return `<li><strong>${escapeHtml(p.name)}</strong> <span class="quiet">创建于 ${escapeHtml(made)} · 最近使用 ${escapeHtml(used)}</span>`
    + ` <button class="text-btn" type="button" data-delete-app-password="${escapeAttr(p.id)}" aria-label="删除：${escapeAttr(p.name)}">删除</button></li>`;
}

function appPasswordList(s) {
  if (s.appPasswordsFailure) return `<p class="health bad">${escapeHtml(s.appPasswordsFailure)}</p>`;
  if (!Array.isArray(s.appPasswords)) return '<p class="quiet">正在加载…</p>';
  if (s.appPasswords.length === 0) return '<p class="quiet">还没有应用专用密码。</p>';
  return `<ul class="sessions app-passwords">${s.appPasswords.map(appPasswordRow).join('')}</ul>`;
}

/**
 * Calendar apps (CalDAV): the address and user name to give them, and the passwords made for
 * them; a new one is shown this once.
 */
function appPasswordsCard(s) {
  if (s.appPasswordsMissing) return '';
  const busy = s.devicesBusy ? ' disabled' : '';
  const base = String(s.server || '').replace(/\/+$/, '');
  const shown = s.newAppPassword
    ? `<p class="new-password">「${escapeHtml(s.newAppPassword.name)}」的应用专用密码：<code>${escapeHtml(s.newAppPassword.password)}</code>`
      + '<br><span class="quiet">只显示这一次，请现在填进日历应用。</span></p>'
    : '';
  return `<div class="card app-passwords">
<strong>日历应用（CalDAV）</strong>
<p class="quiet">手机自带的提醒事项、DAVx⁵ 配合 Tasks.org、Thunderbird 可以同步这些待办：服务器地址 <code>${escapeHtml(base)}/dav/</code>，用户名 ${escapeHtml(s.username)}，密码用下面生成的应用专用密码（不是登录密码）。</p>
${appPasswordList(s)}
${shown}
<div class="row">
<input id="app-password-name" type="text" value="" maxlength="64" placeholder="起个名字，例如 iPhone 提醒事项" aria-label="应用专用密码的名字">
<button id="add-app-password" class="ghost" type="button"${busy}>生成应用专用密码</button>
</div>
</div>`;
}
