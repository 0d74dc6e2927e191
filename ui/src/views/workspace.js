// The workspace of a signed-in user: the sidebar (account line, filter chips, service tools, the
// menu) and the main section, which shows the list page, the review editor or the account view.

import { healthClass } from '../health-class.js';
import { escapeAttr, escapeHtml } from '../html.js';
import { counts, matchesElsewhere, visibleTodos } from '../queries.js';
import { accountView } from './account.js';
import { clipboardBanner } from './clipboard-banner.js';
import { captureNote, failureBanner, lineStatus, searchHint } from './notices.js';
import { reviewView } from './review.js';
import { desktopOnly } from '../web-app.js';
import { cardTime, chip, EMPTY, groupedList } from './todo-card.js';

/** The filters in chip order, with their labels. */
export const FILTERS = [
  ['open', '待办'],
  ['today', '今天'],
  ['must', '必须'],
  ['overdue', '已过期'],
  ['done', '已完成'],
];

/** The list that "在全部中搜索" shows: every item, open and completed. It has no chip of its own. */
const ALL = ['all', '全部'];

/** The label of `filter`; any unknown filter reads as "open". */
export function filterLabel(filter) {
  return ([...FILTERS, ALL].find(([id]) => id === filter) ?? FILTERS[0])[1];
}

/** The account line: the name and the number of open items (markup). */
export function accountLine(s, openCount) {
  return `${escapeHtml(s.displayName || s.username)} · 未完成 ${openCount}`;
}

/** The filter chips of the sidebar for the counts `tally` (markup). */
export function chips(s, tally) {
  return FILTERS.map(([id, caption]) => chip(id, caption, tally[id], s)).join('');
}

function sidebar(s, tally) {
  const line = accountLine(s, tally.open);
  const healthClasses = ['health', healthClass(s)].filter(Boolean).join(' ');
  return `<aside class="side">
<div><div class="brand">理迅</div><p class="quiet">${line}</p></div>
<nav class="filters">${chips(s, tally)}</nav>
<div class="side-foot">
<p class="${healthClasses}">${escapeHtml(s.health || '尚未探活')}</p>
<p class="health">${escapeHtml(s.update)}</p>
<button id="probe" class="text-btn" type="button">探活</button>
${desktopOnly('<button id="check-update" class="text-btn" type="button">检查更新</button>')}
<button id="more" class="text-btn" type="button">更多</button>
<div id="menu" class="menu" hidden>
<button type="button" data-menu="new">详细新建</button>
<button type="button" data-menu="image">导入图片</button>
<button type="button" data-menu="account">账号与密码</button>
<button type="button" data-menu="logout">退出登录</button>
<p class="quiet">N 记下 · / 搜索 · Esc 返回</p>
</div>
</div>
<input id="file" type="file" accept="image/*" hidden>
</aside>`;
}

// What the undo banner says was done: a record without `undoOf` is a deletion.
function undoneText(record) {
  const content = `「${record.content ?? ''}」`;
  switch (record.undoOf?.kind) {
    case 'complete': return `已完成${content}`;
    case 'reopen': return `已重新打开${content}`;
    case 'advance': return `已完成本次，下次 ${cardTime(record.undoOf.next) || '未定'}`;
    default: return `已删除${content}`;
  }
}

/** The undo banner for `s.undo`, or '' when nothing can be taken back. */
export function undoBanner(s) {
  if (!s.undo) return '';
  return `<div class="card undo"><span>${escapeHtml(undoneText(s.undo))}</span><button id="undo" class="ghost" type="button">撤销</button></div>`;
}

/**
 * The list block's content: the cards (or `emptyHtml`, or the loading state while the first load
 * of the session runs) and the status line.
 */
export function listContent(s, emptyHtml) {
  const empty = s.loading ? LOADING : emptyHtml;
  return `${groupedList(visibleTodos(s), empty, s)}<p class="status">${escapeHtml(lineStatus(s))}</p>`;
}

/** The content of the hint under the search field (see searchHint). */
export function searchHintContent(s) {
  return s.loading ? '' : searchHint(s, matchesElsewhere(s));
}

function listPage(s, tally, skipParts) {
  return `<header class="page-head"><div><h1>${filterLabel(s.filter)}</h1><p class="quiet">${accountLine(s, tally.open)}</p></div></header>
<form id="capture" class="top">
<input id="capture-text" class="search capture" type="text" autocomplete="off" placeholder="写一句或粘贴，回车记下" value="${escapeAttr(s.capture)}">
<button class="btn" type="submit">记下</button>
<input id="search" class="search" type="text" autocomplete="off" placeholder="搜索" value="${escapeAttr(s.query)}">
</form>
<div class="notes">${captureNote(s)}<div id="search-hint" class="search-hint">${searchHintContent(s)}</div></div>
${failureBanner(s)}${clipboardBanner(s)}${undoBanner(s)}<div class="list">${skipParts ? '' : listContent(s, EMPTY.render)}</div>`;
}

function mainArea(s, tally, skipParts) {
  if (s.view === 'review') return reviewView(s);
  if (s.view === 'account') return accountView(s);
  return listPage(s, tally, skipParts);
}

// While the first load of a session runs, nothing is known yet: no count is 0.
const UNKNOWN = { open: '…', today: '…', must: '…', overdue: '…', done: '…', all: '…' };
const LOADING = '<div class="empty"><h2>正在加载…</h2></div>';

/**
 * The workspace's markup for `s`. The menu is always drawn hidden. With `skipParts` the list block
 * is drawn empty: the renderer has it drawn apart (its cards are kept from one drawing to the next).
 */
export function workspace(s, { skipParts = false } = {}) {
  const tally = s.loading ? UNKNOWN : counts(s);
  return `<div class="shell">
${sidebar(s, tally)}
<section class="main">${mainArea(s, tally, skipParts)}</section>
</div>`;
}
