// Editor entries and the write body, with item times read back in the local zone.

import { beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { blankEntry, changeBody, createBody, entryFromTodo, localDateTime, pickedTime, quickTime, readLocalDateTime, todoBody } from '../src/entry.js';
import { changedFields } from '../src/conflict.js';

const ZONES = ['Asia/Shanghai', 'America/New_York'];
const BODY_MEMBERS = [
  'content',
  'timeMillis',
  'timeText',
  'location',
  'importance',
  'necessity',
  'note',
  'imageBase64',
  'imagesBase64',
];

function local(year, month, day, hour = 0, minute = 0, second = 0, ms = 0) {
  return new Date(year, month - 1, day, hour, minute, second, ms).getTime();
}

describe('todoBody', () => {
  it('sends nine members in order and trims only the content', () => {
    const body = todoBody({
      content: '  买牛奶 \n',
      timeText: ' 明天 ',
      location: '   ',
      importance: 'high',
      necessity: 'must',
      note: ' 两盒 ',
    });
    assert.deepEqual(Object.keys(body), BODY_MEMBERS);
    assert.deepEqual(body, {
      content: '买牛奶',
      timeMillis: null,
      timeText: ' 明天 ',
      location: '   ',
      importance: 'high',
      necessity: 'must',
      note: ' 两盒 ',
      imageBase64: null,
      imagesBase64: [],
    });
  });

  it('fills empty members with null, "medium" and "should"', () => {
    const expected = {
      content: '',
      timeMillis: null,
      timeText: null,
      location: null,
      importance: 'medium',
      necessity: 'should',
      note: null,
      imageBase64: null,
      imagesBase64: [],
    };
    assert.deepEqual(todoBody({}), expected);
    assert.deepEqual(
      todoBody({ content: '', time: '', timeText: '', location: '', importance: '', necessity: '', note: '' }),
      expected,
    );
    assert.deepEqual(todoBody(blankEntry()), expected);
  });

  it('passes unknown ratings back unchanged', () => {
    const body = todoBody(entryFromTodo({ id: '1', content: 'x', importance: 'urgent', necessity: 'later' }));
    assert.equal(body.importance, 'urgent');
    assert.equal(body.necessity, 'later');
    const absent = entryFromTodo({ id: '2', content: 'y' });
    assert.equal(absent.importance, undefined);
    assert.equal(absent.necessity, undefined);
    assert.equal(todoBody(absent).importance, 'medium');
    assert.equal(todoBody(absent).necessity, 'should');
  });

  it('reads no time from text that is not a local date-time', () => {
    for (const time of ['soon', '2025-02-30T10:00:00', '2025-13-01T00:00:00', '2025-03-10T24:00:00',
      '2025-03-10 10:00:00', '2025-03-10', '2025-03-10T10:00:00Z', '2025-03-10T10:00:00.500']) {
      const body = todoBody({ content: 'x', time });
      assert.equal(body.timeMillis, null, time);
      assert.equal(body.timeText, time, 'the text still goes out as timeText');
    }
  });
});

for (const zone of ZONES) {
  describe(`item times in ${zone}`, () => {
    beforeEach(() => {
      process.env.TZ = zone;
    });

    it('makes the editor entry of an item', () => {
      const timeMillis = local(2025, 7, 1, 9, 5, 7, 450);
      const entry = entryFromTodo({
        id: 'a1',
        content: '开会',
        timeMillis,
        timeText: '明天上午',
        location: null,
        importance: 'low',
        sourceText: '明天上午开会',
        completedAt: 12,
      });
      assert.deepEqual(entry, {
        content: '开会',
        timeText: '明天上午',
        time: '2025-07-01T09:05:07',
        location: '',
        importance: 'low',
        necessity: undefined,
        note: '',
        timeMillis,
      });
      for (const none of [0, null, undefined]) {
        assert.equal(entryFromTodo({ content: 'x', timeMillis: none }).time, '', String(none));
      }
    });

    it('sends an unchanged time back exactly as loaded', () => {
      const times = [
        local(2025, 7, 1, 9, 5, 7, 450),
        local(2025, 1, 1, 0, 0, 0, 999),
        local(2024, 2, 29, 23, 59, 59, 1),
        local(2025, 3, 9, 12, 0, 0), // New York's spring-forward day
        local(1969, 12, 31, 23, 0, 0),
      ];
      for (const timeMillis of times) {
        const body = todoBody(entryFromTodo({ content: 'x', timeMillis, timeText: 'soon' }));
        assert.equal(body.timeMillis, timeMillis, new Date(timeMillis).toString());
        assert.equal(body.timeText, 'soon');
      }
    });

    it('sends the 19-character time text when "时间原文" is emptied', () => {
      const entry = entryFromTodo({ content: 'x', timeMillis: local(2025, 10, 5, 18, 30, 0), timeText: '周日晚上' });
      entry.timeText = '';
      const body = todoBody(entry);
      assert.equal(body.timeText, '2025-10-05T18:30:00');
      assert.equal(body.timeText.length, 19);
      assert.equal(body.timeMillis, local(2025, 10, 5, 18, 30, 0));
    });

    it('reads a time text that no longer names the loaded time', () => {
      const entry = entryFromTodo({ content: 'x', timeMillis: local(2025, 7, 1, 9, 5, 7, 450) });
      entry.time = '2025-07-02T10:00:00';
      assert.equal(todoBody(entry).timeMillis, local(2025, 7, 2, 10, 0, 0));
    });

    it('gives null for an item without a time and for a time reading as 0', () => {
      assert.equal(todoBody(entryFromTodo({ content: 'x', timeMillis: null })).timeMillis, null);
      const epoch = localDateTime(0); // the Unix epoch in this zone's wall-clock time
      assert.equal(todoBody({ content: 'x', time: epoch }).timeMillis, null);
      assert.equal(todoBody({ content: 'x', time: localDateTime(1000) }).timeMillis, 1000);
    });

    it('round-trips years below 100 and leap days through the local text', () => {
      for (const text of ['0099-05-01T00:00:00', '2024-02-29T23:59:59', '9999-12-31T23:59:59']) {
        assert.equal(localDateTime(readLocalDateTime(text)), text);
      }
      assert.equal(readLocalDateTime('2025-07-01T09:05'), local(2025, 7, 1, 9, 5));
    });
  });
}

describe('item times in the hour that repeats when summer time ends', () => {
  beforeEach(() => {
    process.env.TZ = 'Europe/Berlin';
  });

  it('an unchanged item keeps its time, whichever of the two 02:30 it is', () => {
    // 2026-10-25 in Berlin: 02:30 summer time (00:30 UTC), then 02:30 winter time (01:30 UTC).
    for (const timeMillis of [Date.UTC(2026, 9, 25, 0, 30), Date.UTC(2026, 9, 25, 1, 30)]) {
      const entry = entryFromTodo({ content: 'x', timeMillis, timeText: '' });
      assert.equal(entry.time, '2026-10-25T02:30:00');
      const body = todoBody(entry);
      assert.equal(body.timeMillis, timeMillis, new Date(timeMillis).toISOString());
      assert.equal(body.timeText, '2026-10-25T02:30:00');
    }
  });
});

describe('what a save sends for the time: the controls or the words', () => {
  let at;
  let item;
  beforeEach(() => {
    process.env.TZ = 'Asia/Shanghai';
    at = local(2026, 2, 4, 12, 0); // a Wednesday
    item = { id: 't', content: '开会', timeMillis: local(2026, 1, 8, 15, 0, 7, 420), timeText: '明天下午三点', repeat: null };
  });

  it('a create sends no timeMillis unless the time was set or cleared, and a rule only when there is one', () => {
    const cases = [
      // [entry, timeMillis member (absent: undefined), repeat member]
      [{ content: '交房租', timeText: '后天上午9点' }, undefined, undefined],
      [{ ...blankEntry(), content: 'x', time: '', timeCleared: true }, null, undefined],
      [{ content: 'x', time: '2026-02-09T09:00:00' }, local(2026, 2, 9, 9, 0), undefined],
      [{ content: 'x', time: '2026-02-09T09:00:00', repeat: 'FREQ=DAILY' }, local(2026, 2, 9, 9, 0), 'FREQ=DAILY'],
      [{ content: 'x', repeat: null }, undefined, undefined],
    ];
    for (const [entry, timeMillis, repeat] of cases) {
      const body = createBody(entry);
      assert.equal('timeMillis' in body, timeMillis !== undefined, JSON.stringify(entry));
      assert.equal(body.timeMillis, timeMillis, JSON.stringify(entry));
      assert.equal(body.repeat, repeat, JSON.stringify(entry));
    }
  });

  it('an edit of the words alone sends only timeText; a time set with the controls sends timeMillis', () => {
    const base = changeBody(entryFromTodo(item));
    const typed = { ...entryFromTodo(item), timeText: '后天上午9点' };
    assert.deepEqual(changedFields(base, changeBody(typed)), { timeText: '后天上午9点' });
    const picked = entryFromTodo(item);
    picked.time = quickTime('monday', picked.time, at);
    assert.deepEqual(changedFields(base, changeBody(picked)), { timeMillis: local(2026, 2, 9, 15, 0, 7) });
    const cleared = { ...entryFromTodo(item), time: quickTime('clear', item.time, at), timeCleared: true };
    assert.deepEqual(changedFields(base, changeBody(cleared)), { timeMillis: null });
    const weekly = { ...entryFromTodo(item), repeat: 'FREQ=WEEKLY;BYDAY=TH' };
    assert.deepEqual(changedFields(base, changeBody(weekly)), { repeat: 'FREQ=WEEKLY;BYDAY=TH' });
  });

  it('the quick choices keep the time of day; the controls fill in what is missing', () => {
    const sunday = local(2026, 2, 8, 20, 0);
    assert.equal(quickTime('today', '', at), '2026-02-04T09:00:00');
    assert.equal(quickTime('tomorrow', '2026-01-01T18:30:05', at), '2026-02-05T18:30:05');
    assert.equal(quickTime('monday', '', at), '2026-02-09T09:00:00');
    assert.equal(quickTime('monday', '', sunday), '2026-02-09T09:00:00', 'on a Sunday: the next day');
    assert.equal(quickTime('monday', '', local(2026, 2, 9, 8, 0)), '2026-02-16T09:00:00', 'on a Monday: a week on');
    assert.equal(quickTime('clear', '2026-01-01T18:30:05', at), '');
    const cases = [
      // [time before, date, clock, after]
      ['', '2026-03-01', '', '2026-03-01T09:00:00'],
      ['', '', '07:45', '2026-02-04T07:45:00'],
      ['2026-01-01T18:30:05', '2026-03-01', '18:30', '2026-03-01T18:30:05'],
      ['2026-01-01T18:30:05', '2026-01-01', '19:00', '2026-01-01T19:00:00'],
      ['2026-01-01T18:30:05', '', '', ''],
    ];
    for (const [before, date, clock, after] of cases) assert.equal(pickedTime(before, date, clock, at), after, `${before} ${date} ${clock}`);
  });
});
