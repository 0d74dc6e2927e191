// The actions on single items: completing and reopening, deleting with one step of undo,
// restoring, expanding and collapsing a card, and opening an item in the review editor.

import { api, isStale } from './api.js';
import { now } from './clock.js';
import { changeBody, entryFromTodo } from './entry.js';
import { sayFailure } from './notice.js';
import { render } from './render.js';
import { loadTodos } from './session.js';
import { state } from './state.js';
import { beginWrite } from './writes.js';

/** The fields of the re-creation body, in the order they are sent. */
export const RESTORED_FIELDS = [
  'content', 'timeMillis', 'timeText', 'location', 'importance', 'necessity', 'note', 'completedAt',
];

function findTodo(id) {
  return state.todos.find((todo) => todo.id === id);
}

function todoPath(id) {
  return `/api/todos/${encodeURIComponent(id)}`;
}

/**
 * Completes (`done` true) or reopens the item `id`: the list shows the change at once, then the
 * service is told. A failure shows its message in the banner above the list and reloads the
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
    const answer = await api(todoPath(id), { method: 'PATCH', body: JSON.stringify({ completedAt }) });
    // The item's new version, so that an editor opened on it next saves over the right one.
    const written = answer.todo;
    if (written && written.id === id && Number.isSafeInteger(written.version) && todo.completedAt === completedAt) todo.version = written.version;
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

/**
 * The re-creation body of an undo record: the restored fields in their order, null where the
 * record holds null, left out where it lacks them. No id, source text or images.
 */
export function restoreBody(record) {
  const body = {};
  for (const field of RESTORED_FIELDS) {
    if (Object.hasOwn(record, field)) body[field] = record[field];
  }
  return body;
}

/**
 * Creates the last deleted item again. The undo record is taken out first, so a second click
 * before the answer does nothing. A failed re-creation puts the record back (unless a newer
 * deletion has set one or the session has ended) and shows the message; a failed reload shows its message.
 */
export async function undoDelete() {
  const record = state.undo;
  if (!record) return;
  const token = state.token;
  state.undo = null;
  try {
    await api('/api/todos', { method: 'POST', body: JSON.stringify(restoreBody(record)) });
  } catch (error) {
    if (isStale(error)) return;
    // Not after the session ended meanwhile (a 401 drops the undo record with the items).
    if (!state.undo && state.token && state.token === token) state.undo = record;
    sayFailure(error, 'list');
    render();
    return;
  }
  state.status = '已恢复';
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
