// The review editor's behaviour: fields mirrored into the entries as typed, segment choices,
// leaving the editor, and saving its entries as new items or as the changes to one item.

import { api, isStale } from './api.js';
import { CHANGE_FIELDS, changedFields, mergeConflict } from './conflict.js';
import { changeBody, createBody, entryFromTodo, pickedTime, quickTime, readLocalDateTime } from './entry.js';
import { now } from './clock.js';
import { WEEKDAYS, ruleChoice, ruleOf } from './repeat-rule.js';
import { sayFailure } from './notice.js';
import { render } from './render.js';
import { loadTodos } from './session.js';
import { state } from './state.js';
import { beginWrite } from './writes.js';

// The entry members that a `data-field` or `data-seg` control may write.
const TEXT_FIELDS = new Set(['content', 'timeText', 'location', 'note']);
const SEG_FIELDS = new Set(['importance', 'necessity']);

function hasContent(entry) {
  return typeof entry?.content === 'string' && entry.content.trim() !== '';
}

/** The entry of the card that holds `element`, or null. */
function entryOf(element) {
  const card = element.closest('[data-index]');
  const index = card ? Number(card.dataset.index) : NaN;
  if (!Number.isInteger(index)) return null;
  const entry = state.parsed[index];
  return entry && typeof entry === 'object' ? entry : null;
}

// The entry members behind each field of a change body.
const ENTRY_KEYS = {
  content: ['content'],
  timeMillis: ['time', 'timeMillis'],
  timeText: ['timeText'],
  location: ['location'],
  importance: ['importance'],
  necessity: ['necessity'],
  note: ['note'],
  repeat: ['repeat'],
};

function pick(entry, field) {
  return Object.fromEntries(ENTRY_KEYS[field].map((key) => [key, entry[key]]));
}

/** The status while the user chooses between the two versions of clashing fields. */
export const CHOOSE = '这条待办已在其他设备上改过：请在每处不同里选保留我的或用对方的，再保存';
/** The status after a save that kept the other device's changes to other fields beside the user's. */
export const MERGED = '已保存修改，其他设备对别的栏目的改动也保留了';
/** The status when a save is tried before every clash has its choice. */
export const CHOOSE_FIRST = '还有不同没有选：每处选保留我的或用对方的';

// What the editor was opened at for the item being edited, when it is that item's.
function baseOf(id) {
  return state.editBase && state.editBase.id === id ? state.editBase : null;
}

// A save refused because another device changed the item (412, `current` its record now): the
// editor takes the new version as its base, the fields the user did not change show the other
// device's values, and the fields both changed become clashes to choose. Returns the user's other
// changes, to be sent again.
function refusedBy(entry, base, mine, current) {
  const theirsEntry = entryFromTodo(current);
  const theirs = changeBody(theirsEntry);
  const { clashes, kept } = mergeConflict(base.body, mine, theirs);
  const changed = changedFields(base.body, mine);
  for (const field of CHANGE_FIELDS) if (!(field in changed)) Object.assign(entry, pick(theirsEntry, field));
  // What the other device changed that the user did not: it stays, and the editor names it.
  const others = Object.keys(changedFields(base.body, theirs)).filter((field) => !(field in changed));
  const id = base.id;
  state.editBase = { id, version: Number.isSafeInteger(current.version) ? current.version : null, body: theirs };
  state.conflict = clashes.length
    ? { id, gone: false, others, clashes: clashes.map((clash) => ({ ...clash, choice: '', mineEntry: pick(entry, clash.field), theirsEntry: pick(theirsEntry, clash.field) })) }
    : null;
  return { kept, others };
}

// Saves the changes to the item being edited: only the fields the user changed, over the version
// the editor opened at (If-Match). A refusal because the item changed elsewhere either sends the
// user's changes again over the new version at once (no field clashes) or leaves the clashes for
// the user to choose; then resolves to false. Resolves to true when saved ('merged' when changes
// of the other device to other fields were kept beside the user's). An editor without what it
// opened at (an older service's item) sends the whole change body, without If-Match.
async function saveEdit(entry) {
  const id = state.editingId;
  const path = `/api/todos/${encodeURIComponent(id)}`;
  let base = baseOf(id);
  const conflict = state.conflict && state.conflict.id === id ? state.conflict : null;
  if (conflict && !conflict.gone && conflict.clashes.some((clash) => !clash.choice)) {
    state.status = CHOOSE_FIRST;
    render();
    return false;
  }
  let mine = changeBody(entry);
  let body = base ? changedFields(base.body, mine) : mine;
  let merged = false;
  for (let attempt = 0; ; attempt += 1) {
    if (!Object.keys(body).length) break; // nothing (left) to change
    try {
      await api(path, { method: 'PATCH', body: JSON.stringify(body), ifMatch: base?.version ?? null });
      break;
    } catch (error) {
      if (error.status === 404) state.conflict = { id, gone: true, clashes: [] };
      const current = error.body?.todo;
      if (error.status !== 412 || !base || !current || typeof current !== 'object') throw error;
      const outcome = refusedBy(entry, base, mine, current);
      body = outcome.kept;
      merged = merged || outcome.others.length > 0;
      base = state.editBase;
      mine = changeBody(entry);
      if (state.conflict || attempt >= 2) {
        state.status = state.conflict ? CHOOSE : error.message;
        render();
        return false;
      }
    }
  }
  const others = (conflict?.others?.length ?? 0) > 0;
  state.editBase = null;
  state.conflict = null;
  return merged || others ? 'merged' : true;
}

/**
 * Saves the user's version of an item deleted elsewhere as a new item (no pictures: they went
 * with the item), then shows the list.
 */
export async function saveAsNew() {
  const entry = state.parsed.find(hasContent);
  if (!entry) return;
  const release = beginWrite();
  if (!release) return;
  try {
    await api('/api/todos', { method: 'POST', body: JSON.stringify(createBody(entry)) });
    state.status = '已另存为新待办';
    state.view = 'list';
    state.editingId = null;
    state.editBase = null;
    state.conflict = null;
    state.parsed = state.parsed.filter((kept) => kept !== entry);
    await loadTodos();
  } catch (error) {
    if (isStale(error)) return;
    sayFailure(error, 'list');
    render();
  } finally {
    release();
  }
}

// A choice in a clash: the field shows (and a save sends) the user's or the other device's value.
function onKeepClick(event, button) {
  const conflict = state.conflict;
  const clash = conflict?.clashes.find((c) => c.field === button.dataset.clash);
  const entry = state.parsed.find(hasContent) ?? state.parsed[0];
  if (!clash || !entry) return;
  clash.choice = button.dataset.keep === 'theirs' ? 'theirs' : 'mine';
  Object.assign(entry, clash.choice === 'theirs' ? clash.theirsEntry : clash.mineEntry);
  if (state.status === CHOOSE_FIRST && conflict.clashes.every((c) => c.choice)) state.status = CHOOSE;
  render();
}

/**
 * Saves the entries that have content: one PATCH for the item being edited, else one POST per
 * entry, each after the one before. Entries the service has taken leave `state.parsed`, so a
 * save that failed part-way sends only the rest when tried again. Without any content the status
 * asks for some, even while another write runs; otherwise a running write makes this do nothing.
 */
export async function saveParsed() {
  const kept = state.parsed.filter(hasContent);
  if (!kept.length) {
    state.status = '先写上要做的事';
    render();
    return;
  }
  const release = beginWrite();
  if (!release) return;
  const saved = new Set();
  try {
    try {
      if (state.editingId !== null && state.editingId !== undefined) {
        const outcome = await saveEdit(kept[0]);
        if (!outcome) return;
        state.status = outcome === 'merged' ? MERGED : '已保存修改';
      } else {
        // Bodies are built before the first request: what is sent is what was there at the click.
        const bodies = kept.map((entry) => [entry, JSON.stringify(createBody(entry))]);
        for (const [entry, body] of bodies) {
          await api('/api/todos', { method: 'POST', body });
          saved.add(entry);
        }
        state.status = `已保存 ${kept.length} 条`;
      }
    } finally {
      // By identity: the user may have opened the editor anew meanwhile.
      if (saved.size) state.parsed = state.parsed.filter((entry) => !saved.has(entry));
    }
    state.view = 'list';
    state.editingId = null;
    await loadTodos();
  } catch (error) {
    if (isStale(error)) return;
    sayFailure(error, 'list'); // the editor's own status line shows it, the list's banner after
    render();
  } finally {
    release();
  }
}

function onFieldInput(event, element) {
  const field = element.dataset.field;
  const entry = entryOf(element);
  if (entry && TEXT_FIELDS.has(field)) entry[field] = element.value;
}

function onSegClick(event, button) {
  const field = button.dataset.seg;
  const entry = entryOf(button);
  if (!entry || !SEG_FIELDS.has(field)) return;
  entry[field] = button.dataset.value ?? '';
  render();
}

// The time set with the controls wins over the words of 时间原文: the entry notes that the user
// set (or cleared) it. Words typed without touching the controls leave the time to the service.
function setEntryTime(entry, time) {
  entry.time = time;
  entry.timeCleared = time === '';
  render();
}

function onTimeChange(event, element) {
  const entry = entryOf(element);
  if (!entry) return;
  const card = element.closest('[data-index]');
  const date = card.querySelector('[data-time="date"]')?.value ?? '';
  const clock = card.querySelector('[data-time="clock"]')?.value ?? '';
  setEntryTime(entry, pickedTime(entry.time, date, clock, now()));
}

function onQuickClick(event, button) {
  const entry = entryOf(button);
  if (entry) setEntryTime(entry, quickTime(button.dataset.quick, entry.time, now()));
}

// The repeat control: a choice makes its rule (for the entry's time); "other" brings back the
// rule the item had, which the control cannot make, kept until the user changes it.
function onRepeatChange(event, select) {
  const entry = entryOf(select);
  if (!entry) return;
  if (entry.repeat && ruleChoice(entry.repeat).kind === 'other') entry.otherRepeat = entry.repeat;
  const kind = select.value;
  entry.repeat = kind === 'other' ? entry.otherRepeat ?? null : ruleOf(kind, { millis: readLocalDateTime(entry.time) ?? now() });
  render();
}

// A weekday of a weekly rule, on or off; the last one stays on.
function onWeekdayClick(event, button) {
  const entry = entryOf(button);
  if (!entry) return;
  const { kind, days } = ruleChoice(entry.repeat);
  if (kind !== 'weekly' && kind !== 'workdays') return;
  const day = button.dataset.weekday;
  const next = days.includes(day) ? days.filter((d) => d !== day) : [...days, day];
  if (!next.length || !WEEKDAYS.includes(day)) return;
  entry.repeat = ruleOf('weekly', { days: next });
  render();
}

/** Leaves the editor for the list; entries and status stay. */
export function leaveEditor() {
  state.view = 'list';
  state.editingId = null;
  state.conflict = null;
  render();
}

/** The review editor's bindings. */
export const editorBindings = [
  ['.review [data-field]', 'input', onFieldInput],
  ['.review [data-seg]', 'click', onSegClick],
  ['.review [data-time]', 'change', onTimeChange],
  ['.review [data-quick]', 'click', onQuickClick],
  ['.review [data-repeat]', 'change', onRepeatChange],
  ['.review [data-weekday]', 'click', onWeekdayClick],
  ['#back', 'click', () => leaveEditor()],
  ['#save-parsed', 'click', () => saveParsed()],
  ['.review [data-keep]', 'click', onKeepClick],
  ['#save-as-new', 'click', () => saveAsNew()],
];
