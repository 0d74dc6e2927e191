// The list's building blocks: one item card, the list body with its empty states, and the
// filter chips of the sidebar. Pure: built from the state record they are given, every value from
// an item escaped.

import { escapeAttr, escapeHtml } from '../html.js';
import { now } from '../clock.js';
import { dueHint, formatTime, hasTime, isLate, isOpen, label, sameDay } from '../queries.js';
import { ruleWords } from '../repeat-rule.js';

const HINT = '<p class="quiet">在上面写一句，回车就会记下。</p>';

/** The empty states of the list, by what drew it. */
export const EMPTY = {
  // a full render
  render: `<div class="empty"><h2>这里还是空的</h2>${HINT}</div>`,
  // a keystroke in the search input
  search: '<div class="empty"><h2>没有匹配的待办</h2></div>',
  // refreshList()
  refresh: `<div class="empty"><h2>没有匹配的待办</h2>${HINT}</div>`,
};

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

// escapeHtml drops every false value, so 0 would vanish; numbers and ids go through text() first.
const html = (value) => escapeHtml(text(value));
const attr = (value) => escapeAttr(text(value));

function classes(...names) {
  return names.filter(Boolean).join(' ');
}

/**
 * The filter button of filter `id` with label `caption` and `count` (shown even when 0): `active`
 * for the current filter, `warn` for a non-zero overdue count.
 * Example: chip('overdue', '已过期', 0, s) has class "nav" only, unless it is s.filter.
 */
export function chip(id, caption, count, s) {
  const names = classes('nav', s.filter === id && 'active', id === 'overdue' && typeof count === 'number' && count !== 0 && 'warn');
  return `<button type="button" class="${names}" data-filter="${attr(id)}"><span>${html(caption)}</span><em>${html(count)}</em></button>`;
}

/** The image paths of an item: `imageUrls` when it is a non-empty list, else `imageUrl`. */
export function imagePaths(todo) {
  if (Array.isArray(todo.imageUrls) && todo.imageUrls.length) return todo.imageUrls;
  return todo.imageUrl ? [todo.imageUrl] : [];
}

/** The service address without its one trailing "/", the base of every image path. */
export function serviceBase(s) {
  const server = text(s.server);
  return server.endsWith('/') ? server.slice(0, -1) : server;
}

/** The card's time: as formatTime() says it, the day after tomorrow as "后天 HH:MM". */
export function cardTime(millis, at = now()) {
  const said = formatTime(millis, at);
  if (!said || said.startsWith('今天') || said.startsWith('明天')) return said;
  const current = new Date(at);
  const after = new Date(current.getFullYear(), current.getMonth(), current.getDate() + 2, 12).getTime();
  return sameDay(millis, after) ? `后天 ${said.slice(-5)}` : said;
}

/**
 * The card's meta text: due hint, formatted time (or `timeText` without a time), the repeat rule
 * in words (the rule itself when it has none) and location, the empty ones dropped, joined by " · ".
 */
export function metaText(todo) {
  const time = cardTime(todo.timeMillis) || text(todo.timeText);
  const repeat = todo.repeat ? ruleWords(todo.repeat, hasTime(todo.timeMillis) ? todo.timeMillis : null) || text(todo.repeat) : '';
  return [dueHint(todo.timeMillis), time, repeat, text(todo.location)].filter(Boolean).join(' · ');
}

function expandedBlock(todo, id) {
  const note = text(todo.note);
  const source = text(todo.sourceText);
  const notePart = note ? `<p class="quiet">${html(note)}</p>` : '';
  const sourcePart = source && source !== text(todo.content) ? `<p class="quiet">原文：${html(source)}</p>` : '';
  return `<div class="more">${notePart}${sourcePart}<button class="ghost slim" type="button" data-edit="${id}">编辑</button></div>`;
}

/** The address of a picture's thumbnail, from the picture's own address. */
export function thumbAddress(address) {
  return `${address}${address.includes('?') ? '&' : '?'}size=thumb`;
}

// Each picture as its thumbnail, in a button that shows the full picture.
function thumbs(todo, s) {
  const paths = imagePaths(todo);
  if (!paths.length) return '';
  const base = serviceBase(s);
  const images = paths.map((path, index) => {
    const address = base + text(path);
    const name = paths.length > 1 ? `查看原图 ${index + 1}` : '查看原图';
    return `<button type="button" class="thumb-open" data-picture="${attr(address)}" aria-label="${name}">`
      + `<img class="thumb" alt="" data-src="${attr(thumbAddress(address))}"></button>`;
  });
  return `<div class="thumbs">${images.join('')}</div>`;
}

/**
 * The names screen readers give a card's controls: its checkbox (what ticking or unticking it
 * does) and its delete button, each with the item's content.
 * Example: controlNames({ content: '买牛奶', completedAt: 5 }).box === '重新打开：买牛奶'
 */
export function controlNames(todo) {
  const content = text(todo.content);
  return { box: `${isOpen(todo) ? '完成' : '重新打开'}：${content}`, remove: `删除：${content}` };
}

/**
 * One item card: an `article` whose classes say completed, late, must and expanded. The card takes
 * the keyboard focus (Enter or Space opens and closes it) and says whether it is open.
 */
export function todoCard(todo, s) {
  const id = attr(todo.id);
  const done = !isOpen(todo);
  const late = isLate(todo);
  const must = todo.necessity === 'must';
  const expanded = s.expandedId !== null && s.expandedId !== undefined && s.expandedId === todo.id;
  const meta = metaText(todo);
  const names = controlNames(todo);
  return `<article class="${classes('todo', done && 'done', late && 'late', must && 'must', expanded && 'open')}" data-open="${id}"`
    + ` tabindex="0" aria-expanded="${expanded}" aria-label="${attr(todo.content)}">`
    + '<span class="mark"></span>'
    + `<input type="checkbox" data-done="${id}"${done ? ' checked' : ''} aria-label="${attr(names.box)}">`
    + `<div><h3>${html(todo.content)}</h3>`
    + (meta ? `<div class="${classes('meta', late && 'late')}">${html(meta)}</div>` : '')
    + `<div class="tags"><span class="tag">重要性 ${label('importance', todo.importance)}</span>`
    + `<span class="${classes('tag', must && 'must')}">${label('necessity', todo.necessity)}</span></div>`
    + (expanded ? expandedBlock(todo, id) : '')
    + '</div>'
    + `<div>${thumbs(todo, s)}<button class="x" type="button" data-delete="${id}" title="删除" aria-label="${attr(names.remove)}">×</button></div>`
    + '</article>';
}

/** The list body: every card of `items` in one `group` block, or `emptyHtml` when there is none. */
export function groupedList(items, emptyHtml, s) {
  if (!items.length) return emptyHtml;
  let cards = '';
  for (const todo of items) cards += todoCard(todo, s);
  return `<div class="group">${cards}</div>`;
}
