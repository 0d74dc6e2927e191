// Applying the service's answer to GET /api/todos?since=V to the loaded items. Pure.

/** The list version an answer carries, or null when it has none (an older service). */
export function versionOf(answer) {
  const version = answer?.version;
  return Number.isSafeInteger(version) && version >= 0 ? version : null;
}

/**
 * The items after the answer `answer` to a `since` request: with `full` its items replace all;
 * else each item it carries replaces the loaded one of the same id where that stands (a new one is
 * added at the end, in the answer's order) and each id of `deleted` goes. Returns
 * { todos, changed } — a new list (the old one is not touched; unchanged items are the same
 * records) and the ids whose records changed, or null for `changed` when all were replaced.
 * Entries that are not items with an id are passed over.
 */
export function applyDelta(todos, answer) {
  const fresh = Array.isArray(answer?.todos) ? answer.todos.filter((todo) => todo && typeof todo === 'object' && todo.id !== undefined) : [];
  if (answer?.full === true) return { todos: fresh, changed: null };
  const deleted = new Set(Array.isArray(answer?.deleted) ? answer.deleted.map(String) : []);
  const byId = new Map();
  for (const todo of fresh) byId.set(String(todo.id), todo);
  const changed = new Set([...deleted, ...byId.keys()]);
  if (!changed.size) return { todos, changed };
  const result = [];
  for (const todo of todos) {
    const id = String(todo.id);
    if (deleted.has(id)) continue;
    const replaced = byId.get(id);
    if (replaced) byId.delete(id);
    result.push(replaced ?? todo);
  }
  for (const [id, todo] of byId) if (!deleted.has(id)) result.push(todo);
  return { todos: result, changed };
}
