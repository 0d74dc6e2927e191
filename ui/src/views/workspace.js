// The workspace of a signed-in user (minimal: brand, sign-out entry and status line).

import { escapeHtml } from '../html.js';

/** The workspace's markup for `s`. */
export function workspace(s) {
  return `<div class="shell">
<aside class="side">
<div><div class="brand">理迅</div><p class="quiet">${escapeHtml(s.displayName || s.username)}</p></div>
<div class="side-foot">
<div id="menu" class="menu"><button type="button" data-menu="logout">退出登录</button></div>
</div>
</aside>
<section class="main"><div class="list"><p class="status">${escapeHtml(s.status)}</p></div></section>
</div>`;
}
