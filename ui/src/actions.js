// The actions on single items: completing, reopening and deleting, each with one step of undo
// (the last of them), expanding and collapsing a card, and opening an item in the review editor.

import { api, isStale } from './api.js';
import { now } from './clock.js';
import { changeBody, entryFromTodo } from './entry.js';
import { sayFailure } from './notice.js';
import { render } from './render.js';
import { redrawItems } from './list.js';
import { loadTodos } from './session.js';
import { state } from './state.js';
import { beginWrite } from './writes.js';

/** What the service answers when a deleted item can no longer be restored. */
export const GONE = '这条待办已无法恢复';

function findTodo(id) {
  return state.todos.find((todo) => todo.id === id);
}

function todoPath(id) {
  return `/api/todos/${encodeURIComponent(id)}`;
}

/**
 * The undo record of a completion (`done`) or reopening of `todo`, whose completedAt was `before`,
 * from the service's answer: a repeating item that moved on (`advancedFrom` in the answer) is
 * put back to that time; any other gets its completedAt back. The record is the item as the list
 * held it, with `undoOf` saying what to send back.
 */
export function toggleUndo(todo, done, before, answer) {
  const written = answer?.todo;
  if (done && Number.isFinite(answer?.advancedFrom) && written && typeof written === 'object') {
    return { ...todo, undoOf: { kind: 'advance', timeMillis: answer.advancedFrom, next: written.timeMillis ?? null } };
  }
  return { ...todo, undoOf: { kind: done ? 'complete' : 'reopen', completedAt: before ?? null } };
}

/**
 * Completes (`done` true) or reopens the item `id`: the list shows the change at once, then the
 * service is told, and "撤销" is offered. A repeating item the service moved on to its next time
 * shows that time. A failure shows its message in the banner above the list and reloads the
 * service's state of the item.
 * Tests `state.busy` but never sets it, so several toggles may be under way.
 */
export async function toggle(id, done) {
  const todo = findTodo(id);
  if (!todo || state.busy) return;
  const before = todo.completedAt;
  const completedAt = done ? now() : null;
  todo.completedAt = completedAt;
  render();
  try {
    // A repeating item names the occurrence it completes, so that two devices completing it at
    // once move it on once.
    const body = done && todo.repeat && typeof todo.timeMillis === 'number'
      ? { completedAt, completesDue: todo.timeMillis } : { completedAt };
    const answer = await api(todoPath(id), { method: 'PATCH', body: JSON.stringify(body) });
    // The item's new version, so that an editor opened on it next saves over the right one.
    const written = answer?.todo;
    const current = todo.completedAt === completedAt; // no later toggle changed it meanwhile
    if (!current) return;
    const own = written && typeof written === 'object' && written.id === id;
    if (own && Number.isSafeInteger(written.version)) todo.version = written.version;
    state.undo = toggleUndo({ ...todo, completedAt: before }, done, before, own ? answer : null);
    if (state.undo.undoOf.kind === 'advance') Object.assign(todo, written);
    redrawItems(); // the banner (and a moved card), the rest of the screen as it is
  } catch (error) {
    if (isStale(error)) return;
    sayFailure(error, 'list');
    try {
      await loadTodos();
    } catch (reloadError) {
      if (isStale(reloadError)) return;
      // No service state to show: take back the refused change (unless a later toggle changed
      // the item again) and draw, so the screen does not keep it. The first message stays.
      if (todo.completedAt === completedAt) todo.completedAt = before;
      render();
    }
  }
}

/**
 * Deletes the item `id` and keeps its record as the one that "撤销" restores. Holds `state.busy`
 * from the request until the reload has finished; a failure shows its message above the list.
 */
export async function remove(id) {
  const todo = findTodo(id);
  if (!todo || state.busy) return;
  const record = { ...todo }; // as the list held it at the moment of deletion
  const release = beginWrite();
  try {
    await api(todoPath(id), { method: 'DELETE' });
    state.undo = record;
    state.status = '已删除，可撤销';
    await loadTodos();
  } catch (error) {
    if (isStale(error)) return;
    sayFailure(error, 'list');
    render();
  } finally {
    release();
  }
}

// The request that takes back what the undo record `record` says was done.
function undoRequest(record) {
  const undoOf = record.undoOf;
  if (!undoOf) return [`${todoPath(record.id)}/restore`, { method: 'POST' }];
  const body = undoOf.kind === 'advance' ? { timeMillis: undoOf.timeMillis } : { completedAt: undoOf.completedAt };
  return [todoPath(record.id), { method: 'PATCH', body: JSON.stringify(body) }];
}

/**
 * Takes back the last deletion, completion or reopening (`state.undo`): a deleted item is restored
 * by the service with its id, pictures, source text and creation time; a completion or reopening
 * gets its completedAt back, a repeating item that moved on its time before. The record is taken
 * out first, so a second click before the answer does nothing. A deleted item the service can no
 * longer restore (404) says so; another failure puts the record back (unless a newer action has
 * set one or the session has ended) and shows the message; a failed reload shows its message.
 */
export async function undoLast() {
  const record = state.undo;
  if (!record) return;
  const token = state.token;
  state.undo = null;
  try {
    await api(...undoRequest(record));
  } catch (error) {
    if (isStale(error)) return;
    const gone = error.status === 404 && !record.undoOf;
    // Not after the session ended meanwhile (a 401 drops the undo record with the items).
    if (!gone && !state.undo && state.token && state.token === token) state.undo = record;
    sayFailure(error, 'list', gone ? GONE : undefined);
    render();
    return;
  }
  state.status = record.undoOf ? '已撤销' : '已恢复';
  try {
    await loadTodos();
  } catch (error) {
    if (isStale(error)) return;
    sayFailure(error, 'list');
    render();
  }
}

/**
 * Expands the card of `id`, or collapses it when it is the expanded one. Draws nothing: the list,
 * which started it, redraws itself.
 */
export function toggleExpanded(id) {
  state.expandedId = state.expandedId === id ? null : id;
}

/**
 * Opens the item `id` in the review editor, as the one entry to change, noting what it opened at
 * (its version and its change body), so that a save sends only what the user changed, and only
 * over that version.
 */
export function openTodo(id) {
  const todo = findTodo(id);
  if (!todo) return;
  const entry = entryFromTodo(todo);
  state.editingId = id;
  state.parsed = [entry];
  state.editBase = { id, version: Number.isSafeInteger(todo.version) ? todo.version : null, body: changeBody(entry) };
  state.conflict = null;
  state.view = 'review';
  state.status = '改完后保存，手机会一起更新。';
  render();
}
