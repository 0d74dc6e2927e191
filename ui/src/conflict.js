// Saving an edit over the version the editor was opened at: which fields the user changed, and
// when another device has changed the item meanwhile, which of those fields clash with its
// change. Pure; works on change bodies (entry.js changeBody()).

/** The fields of a change body, in the order the editor shows them. */
export const CHANGE_FIELDS = ['content', 'timeMillis', 'timeText', 'location', 'importance', 'necessity', 'note', 'repeat'];

function same(a, b) {
  return (a ?? null) === (b ?? null);
}

/** The members of `mine` that differ from `base`, in field order: what a save has to send. */
export function changedFields(base, mine) {
  const changes = {};
  for (const field of CHANGE_FIELDS) if (!same(base[field], mine[field])) changes[field] = mine[field] ?? null;
  return changes;
}

/**
 * The outcome of a refused save: `base` is the body the editor was opened at, `mine` the user's,
 * `theirs` the item as the other device left it. Returns { clashes, kept }: `clashes` the fields
 * both changed, to different values ([{ field, mine, theirs }], in field order), for the user to
 * choose; `kept` the user's other changes (fields the other device left alone), to send again.
 * A field both changed to the same value is neither.
 */
export function mergeConflict(base, mine, theirs) {
  const clashes = [];
  const kept = {};
  for (const [field, value] of Object.entries(changedFields(base, mine))) {
    if (same(theirs[field], value)) continue;
    if (same(theirs[field], base[field])) kept[field] = value;
    else clashes.push({ field, mine: value, theirs: theirs[field] ?? null });
  }
  return { clashes, kept };
}
