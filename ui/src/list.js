// The workspace's own wiring: filter chips, the capture and search inputs, the menu and its
// entries, the cards, and the two ways of redrawing the list alone (a search keystroke and
// refreshList()), which leave focus, caret, chips, counts, heading and banners as they are.

import { openTodo, remove, toggle, toggleExpanded, undoLast } from './actions.js';
import { openAccount } from './devices.js';
import { blankEntry } from './entry.js';
import { bind, render } from './render.js';
import { state } from './state.js';
import { drawList, scrolled } from './cards.js';
import { patchChildren } from './dom-patch.js';
import { counts } from './queries.js';
import { EMPTY } from './views/todo-card.js';
import { clipboardBanner } from './views/clipboard-banner.js';
import { captureNote, failureBanner } from './views/notices.js';
import { accountLine, chips, searchHintContent, undoBanner } from './views/workspace.js';

function listElement() {
  return document.getElementById('app')?.querySelector('.list') ?? null;
}

// The hint under the search field follows the list it speaks of.
function redrawHint() {
  const hint = document.getElementById('search-hint');
  if (!hint) return;
  const markup = searchHintContent(state);
  if (hint.innerHTML !== markup) hint.innerHTML = markup;
}

function redrawList(list, emptyHtml) {
  drawList(list, emptyHtml);
  bindList(list);
  redrawHint();
}

/** Shows the search over all items: the 全部 filter, the query kept, the focus in the search field. */
export function searchAll() {
  state.filter = 'all';
  state.view = 'list';
  render();
  document.getElementById('search')?.focus();
}

// A long list draws the cards near the view again once per frame while it scrolls.
function onListScroll(event) {
  const list = event.currentTarget;
  if (scrollQueued.has(list)) return;
  scrollQueued.add(list);
  requestAnimationFrame(() => {
    scrollQueued.delete(list);
    if (list.isConnected) scrolled(list);
  });
}

const scrollQueued = new WeakSet();

/**
 * Redraws the list alone, with the "no match" empty state and its hint; a full render where no
 * list is drawn or the list view is not shown.
 */
export function refreshList() {
  const list = listElement();
  if (!list || state.view !== 'list') {
    render();
    return;
  }
  redrawList(list, EMPTY.refresh);
}

// The counts in the sidebar's chips and the account lines, brought up to date in place: only the
// text nodes that differ change.
function redrawTallies(root) {
  const tally = counts(state);
  const nav = root.querySelector('.side .filters');
  if (nav) {
    const template = document.createElement('template');
    template.innerHTML = chips(state, tally);
    if (template.content.childNodes.length === nav.childNodes.length) patchChildren(nav, template.content);
    else nav.replaceChildren(template.content);
  }
  const line = accountLine(state, tally.open);
  for (const element of root.querySelectorAll('.side > div:first-child > .quiet, .page-head .quiet')) {
    if (element.innerHTML !== line) element.innerHTML = line;
  }
}

// Makes the nodes of `parent` from `from` up to (not including) `to` those of `markup`, when they
// differ; returns whether they did.
function redrawBetween(parent, from, to, markup) {
  const olds = [];
  for (let node = from; node && node !== to; node = node.nextSibling) olds.push(node);
  const template = document.createElement('template');
  template.innerHTML = markup;
  const serialized = (nodes) => nodes.map((node) => (node.nodeType === 1 ? node.outerHTML : node.textContent)).join('');
  if (serialized(olds) === serialized([...template.content.childNodes])) return false;
  for (const node of olds) node.remove();
  parent.insertBefore(template.content, to);
  return true;
}

// The notes under the capture field and the banners above the list, which the state of the items
// speaks in too (a deletion's undo, the status placed there), drawn again where they differ.
function redrawNotes(root) {
  const notes = root.querySelector('.main > .notes');
  const list = listElement();
  const hint = notes?.querySelector(':scope > #search-hint');
  if (!notes || !list || list.parentElement !== notes.parentElement || !hint) return;
  let changed = redrawBetween(notes, notes.firstChild, hint, captureNote(state));
  changed = redrawBetween(list.parentElement, notes.nextSibling, list, `\n${failureBanner(state)}${clipboardBanner(state)}${undoBanner(state)}`) || changed;
  if (changed) bind();
}

/**
 * Draws what a change of the items from elsewhere (another device, the clock) changes, and
 * nothing else: the counts, and in the list view the cards whose markup differs (one changed item
 * parses one card) with the status line, the notes, the banners and the search hint. The fields, what is typed in them,
 * the focus and selection, the scroll position and an open editor stay as they are. A full render
 * while the first load runs or no workspace is drawn.
 */
export function redrawItems() {
  const root = document.getElementById('app');
  if (!root) return;
  if (!state.token || state.loading || !root.querySelector('.shell')) {
    render();
    return;
  }
  redrawTallies(root);
  const list = listElement();
  if (!list || state.view !== 'list') return;
  redrawNotes(root);
  redrawList(list, EMPTY.render);
}

// The card controls that act on their own; a click on them does not expand or collapse the card.
const CONTROL = '[data-done], [data-delete], [data-edit]';

function onListClick(event) {
  const target = event.target;
  if (typeof target?.closest !== 'function') return; // not an element
  const control = target.closest(CONTROL);
  if (control) {
    if (control.dataset.delete !== undefined) remove(control.dataset.delete);
    else if (control.dataset.edit !== undefined) openTodo(control.dataset.edit);
    return; // the checkbox acts on its change event
  }
  const card = target.closest('[data-open]');
  if (!card) return;
  toggleExpanded(card.dataset.open);
  refreshList();
}

function onListChange(event) {
  const box = event.target;
  if (typeof box?.matches !== 'function' || !box.matches('input[data-done]')) return;
  toggle(box.dataset.done, box.checked);
  // A toggle refused at once (busy, or an item no longer loaded) draws nothing: put the box back.
  if (box.isConnected) box.checked = !box.checked;
}

const boundLists = new WeakSet();

/**
 * Attaches the handlers of the cards in the list block `list` (the one under #app by default).
 * The handlers sit on the list block itself, which a redraw of the list alone keeps, so a second
 * call for the same block adds nothing.
 */
export function bindList(list = listElement()) {
  if (!list || boundLists.has(list)) return;
  boundLists.add(list);
  list.addEventListener('click', onListClick);
  list.addEventListener('change', onListChange);
  list.addEventListener('scroll', onListScroll, { passive: true });
}

function onSearchInput(event, input) {
  state.query = input.value;
  const list = listElement();
  if (list) redrawList(list, EMPTY.search);
}

// The menu: `more` toggles it; a click anywhere outside both the menu and `more` hides it.
function onDocumentClick(event) {
  const menu = document.getElementById('menu');
  if (!menu || menu.hidden) return;
  const target = event.target;
  const more = document.getElementById('more');
  if (menu.contains(target) || more?.contains(target)) return;
  // "导入图片" clicks the hidden file input from inside the menu; that click bubbles up here too.
  if (target === document.getElementById('file')) return;
  menu.hidden = true;
}

let wiredDocument = null;

/**
 * What a full render of the workspace needs beyond its binding rows: the list's cards (kept from
 * the drawing before where unchanged) with their thumbnails, and the menu.
 */
export function bindWorkspace(root) {
  if (wiredDocument !== document) {
    document.addEventListener('click', onDocumentClick);
    wiredDocument = document;
  }
  const list = root.querySelector('.list');
  if (list) redrawList(list, EMPTY.render);
}

function showView(view, status) {
  state.view = view;
  state.status = status;
  render();
}

/** The workspace's binding rows owned by the list (the capture submit, file and drop are not). */
export const workspaceBindings = [
  [
    '.filters [data-filter]',
    'click',
    (event, button) => {
      state.filter = button.dataset.filter;
      state.view = 'list';
      render();
    },
  ],
  ['#search', 'input', onSearchInput],
  ['#search-hint', 'click', (event) => {
    if (event.target?.closest?.('#search-all')) searchAll();
  }],
  ['#capture-text', 'input', (event, input) => {
    state.capture = input.value;
  }],
  ['#more', 'click', () => {
    const menu = document.getElementById('menu');
    if (menu) menu.hidden = !menu.hidden;
  }],
  ['#menu [data-menu="new"]', 'click', () => {
    state.editingId = null;
    state.parsed = [blankEntry()];
    showView('review', '写好后保存，手机会同步到。');
  }],
  ['#menu [data-menu="image"]', 'click', () => document.getElementById('file')?.click()],
  ['#menu [data-menu="account"]', 'click', () => openAccount()],
  ['#undo', 'click', () => undoLast()],
];
