// The sign-in view, drawn whenever no session token is held.

import { escapeAttr, escapeHtml } from '../html.js';
import { healthClass } from '../health-class.js';
import { desktopOnly } from '../web-app.js';
import { statusPlace } from './notices.js';

const INTRO = '每个人注册后都有自己的待办空间。同一个账号可以在手机和桌面同时使用，看不到别人的内容。';

function field(caption, input) {
  return `<label class="field"><span>${caption}</span>${input}</label>`;
}

/** The sign-in form for `s`; every value from the state is escaped. The password is never drawn. */
export function loginView(s) {
  const healthClasses = ['health', healthClass(s)].filter(Boolean).join(' ');
  return `<main class="auth">
<form id="login-form" class="panel card">
<div class="brand">理迅</div>
<p class="quiet">${INTRO}</p>
${desktopOnly(field('服务地址', `<input type="text" name="server" value="${escapeAttr(s.server)}">`))}
<button id="probe" class="ghost" type="button">探活</button>
${desktopOnly('<button id="check-update" class="ghost" type="button">检查更新</button>')}
<p class="${healthClasses}">${escapeHtml(s.health || '尚未探活')}</p>
${desktopOnly(`<p class="health">${escapeHtml(s.update || '安装包从 GitHub Releases 下载')}</p>`)}
${field('显示名', `<input type="text" name="displayName" value="${escapeAttr(s.displayName)}" placeholder="注册时填写">`)}
${field('用户名', `<input type="text" name="username" value="${escapeAttr(s.username)}" placeholder="2 到 24 个字符">`)}
${field('密码', '<input type="password" name="password" value="" placeholder="至少 6 位">')}
<div class="row"><button class="btn" type="submit">登录</button><button id="register" class="ghost" type="button">注册并登录</button></div>
<p class="status${statusPlace(s)?.bad ? ' bad' : ''}">${escapeHtml(s.status)}</p>
</form>
</main>`;
}
