// The pure parts of live changes: a `since` answer applied to the loaded items, the tick's choice
// of what the clock changed, and the merge of a save refused because another device wrote first.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { CHANGE_FIELDS, changedFields, mergeConflict } from '../src/conflict.js';
import { applyDelta, versionOf } from '../src/delta.js';
import { timeChanges } from '../src/tick-choice.js';
import { NOW, TZ } from './page-env.js';

process.env.TZ = TZ;

describe('applyDelta', () => {
  const a = { id: 'a', content: 'A', version: 1 };
  const b = { id: 'b', content: 'B', version: 2 };
  const c = { id: 'c', content: 'C', version: 3 };
  const loaded = [a, b, c];

  it('replaces changed items where they stand, adds new ones at the end, drops the deleted', () => {
    const b2 = { id: 'b', content: 'B2', version: 5 };
    const d = { id: 'd', content: 'D', version: 6 };
    const { todos, changed } = applyDelta(loaded, { todos: [d, b2], deleted: ['a', 'gone-before'], version: 6 });
    assert.deepEqual(todos, [b2, c, d]);
    assert.equal(todos[1], c, 'unchanged records stay the same objects');
    assert.deepEqual([...changed].sort(), ['a', 'b', 'd', 'gone-before']);
    assert.deepEqual(loaded, [a, b, c], 'the loaded list is not touched');
  });

  it('an item both in the answer and deleted goes', () => {
    assert.deepEqual(applyDelta(loaded, { todos: [{ id: 'e' }], deleted: ['e', 'c'] }).todos, [a, b]);
  });

  it('nothing changed keeps the same list; `full` replaces it all', () => {
    assert.equal(applyDelta(loaded, { todos: [], deleted: [], version: 3 }).todos, loaded);
    assert.deepEqual(applyDelta(loaded, { todos: [c, { id: 'x' }], deleted: [], version: 9, full: true }), { todos: [c, { id: 'x' }], changed: null });
  });

  it('passes over entries that are not items, and reads a version only when it is one', () => {
    assert.deepEqual(applyDelta(loaded, { todos: [null, 3, { content: 'no id' }], deleted: 'x' }).todos, loaded);
    assert.deepEqual([{ version: 4 }, { version: -1 }, { version: '4' }, { version: 1.5 }, {}, null].map(versionOf), [4, null, null, null, null, null]);
  });
});

describe('timeChanges', () => {
  const MINUTE = 60_000;
  const HOUR = 60 * MINUTE;
  const item = (id, timeMillis, more = {}) => ({ id, timeMillis, completedAt: null, ...more });

  it('names the items whose hint, late mark or day word the move changes, and when the counts change', () => {
    const todos = [
      item('in-6-min', NOW + 6 * MINUTE), // 还有 6 分钟 -> 还有 5 分钟
      item('in-3-h', NOW + 3 * HOUR + 30 * MINUTE), // 还有 3 小时 both times
      item('due-now', NOW + 30_000), // 即将到点 -> 刚刚到点, and late
      item('done-due', NOW + 30_000, { completedAt: 1 }), // its hint changes; never late
      item('next-week', NOW + 7 * 24 * HOUR),
      item('untimed', null),
      item('long-late', NOW - 3 * 24 * HOUR),
    ];
    assert.deepEqual(timeChanges(todos, NOW, NOW + MINUTE), { ids: ['in-6-min', 'due-now', 'done-due'], tallies: true });
    // A minute later nothing turns late: the counts stay.
    assert.deepEqual(timeChanges(todos.slice(0, 2), NOW, NOW + MINUTE), { ids: ['in-6-min'], tallies: false });
    assert.deepEqual(timeChanges(todos.slice(1, 2), NOW, NOW + MINUTE), { ids: [], tallies: false });
  });

  it('a move across midnight changes the day words and the counts; a move back counts too', () => {
    const midnight = new Date(2026, 2, 15).getTime(); // local, after NOW
    const todos = [item('tomorrow-9', midnight + 9 * HOUR), item('in-10-days', midnight + 10 * 24 * HOUR)];
    assert.deepEqual(timeChanges(todos, midnight - MINUTE, midnight + MINUTE), { ids: ['tomorrow-9'], tallies: true });
    assert.deepEqual(timeChanges(todos, midnight + MINUTE, midnight - MINUTE), { ids: ['tomorrow-9'], tallies: true });
    // A suspend of three days: the item that turned late is named, with the counts.
    assert.deepEqual(timeChanges(todos, NOW, NOW + 3 * 24 * HOUR), { ids: ['tomorrow-9'], tallies: true });
  });
});

describe('mergeConflict', () => {
  const base = { content: '买牛奶', timeMillis: null, timeText: null, location: null, importance: 'medium', necessity: 'should', note: null, repeat: null };

  it('sends only what the user changed', () => {
    assert.deepEqual(changedFields(base, { ...base, note: '两瓶', location: undefined }), { note: '两瓶' });
    assert.deepEqual(changedFields(base, base), {});
    assert.deepEqual(CHANGE_FIELDS, Object.keys(base));
  });

  it('splits the user changes into clashes (both changed, differently) and the rest, kept', () => {
    const mine = { ...base, content: '买豆浆', note: '两瓶', location: '超市', importance: 'high' };
    const theirs = { ...base, content: '买酸奶', note: '两瓶', necessity: 'must', importance: 'low' };
    assert.deepEqual(mergeConflict(base, mine, theirs), {
      clashes: [
        { field: 'content', mine: '买豆浆', theirs: '买酸奶' },
        { field: 'importance', mine: 'high', theirs: 'low' },
      ],
      // note: both wrote the same; necessity: only theirs changed it, nothing to send
      kept: { location: '超市' },
    });
  });

  it('a field the user emptied while the other device changed it is a clash too', () => {
    assert.deepEqual(mergeConflict({ ...base, note: '旧' }, { ...base, note: null }, { ...base, note: '新' }).clashes, [{ field: 'note', mine: null, theirs: '新' }]);
  });
});
