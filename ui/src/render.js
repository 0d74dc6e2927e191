// Whole-view rebuilds of #app and the attaching of handlers from binding tables.
//
// A binding table is a list of rows [selector, eventType, handler(event, element)]. Each screen
// ("login", "workspace") has one registry entry that modules add their tables to at start-up
// (main.js), plus binders: functions(root) run after the rows are attached (for example the list's
// own wiring and thumbnails). Views stay pure (state) => markup and never attach anything.

import { state } from './state.js';
import { loginView } from './views/login.js';
import { workspace } from './views/workspace.js';

const KEEP_FOCUS = new Set(['search', 'capture-text']);

const screens = {
  login: { view: loginView, rows: [], binders: [] },
  workspace: { view: workspace, rows: [], binders: [] },
};

function screenOf(name) {
  const screen = screens[name];
  if (!screen) throw new Error(`unknown screen ${name}`);
  return screen;
}

/** Adds binding rows to the screen `name` ("login" or "workspace"). */
export function addBindings(name, rows) {
  screenOf(name).rows.push(...rows);
}

/** Adds a function(root) that runs after every full render of the screen `name`. */
export function addBinder(name, binder) {
  screenOf(name).binders.push(binder);
}

/** Replaces the view function ((state) => markup) of the screen `name`. */
export function setView(name, view) {
  screenOf(name).view = view;
}

/**
 * Attaches each row's handler to every element under `root` that matches its selector; rows
 * whose elements are not drawn are skipped.
 */
export function wire(root, rows) {
  for (const [selector, type, handler] of rows) {
    for (const element of root.querySelectorAll(selector)) {
      element.addEventListener(type, (event) => handler(event, element));
    }
  }
}

function currentScreen() {
  return state.token ? 'workspace' : 'login';
}

/** Attaches the handlers of everything the last full render drew into #app. */
export function bind() {
  const root = document.getElementById('app');
  if (!root) return;
  const screen = screenOf(currentScreen());
  wire(root, screen.rows);
  for (const binder of screen.binders) binder(root);
}

/**
 * Rebuilds the whole content of #app from `state`: the sign-in view without a token, else the
 * workspace; attaches the handlers; gives focus and caret back to `search` or `capture-text`.
 */
export function render() {
  const root = document.getElementById('app');
  if (!root) return;
  const active = document.activeElement;
  const focusedId = active && active.id;
  const caret = caretOf(active);

  root.innerHTML = screenOf(currentScreen()).view(state);
  bind();

  if (!KEEP_FOCUS.has(focusedId)) return;
  const target = root.querySelector(`#${focusedId}`);
  if (!target) return;
  target.focus();
  if (caret !== null) {
    try {
      target.setSelectionRange(caret, caret);
    } catch {
      // inputs without a text selection keep the focus only
    }
  }
}

function caretOf(element) {
  try {
    const start = element && element.selectionStart;
    return typeof start === 'number' ? start : null;
  } catch {
    return null; // some input types throw on selection access
  }
}
