// Repeat rules in words, and the rules the editor's control makes and recognises.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { setClock } from '../src/clock.js';
import { parseRule, ruleChoice, ruleOf, ruleWords } from '../src/repeat-rule.js';
import { cardTime, metaText } from '../src/views/todo-card.js';

// Monday 5 January 2026, 09:00 local.
const MONDAY_9 = new Date(2026, 0, 5, 9, 0).getTime();
const FRIDAY_8 = new Date(2026, 0, 9, 8, 0).getTime();

describe('ruleWords', () => {
  it('says each kind of rule, with the time of day when the item has one', () => {
    const cases = [
      // [rule, millis, words]
      ['FREQ=WEEKLY;BYDAY=MO', MONDAY_9, '每周一 09:00'],
      ['FREQ=DAILY', FRIDAY_8, '每天 08:00'],
      ['FREQ=MONTHLY;BYMONTHDAY=1', null, '每月1号'],
      ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', MONDAY_9, '工作日 09:00'],
      ['FREQ=WEEKLY;BYDAY=FR,TH,WE,TU,MO', null, '工作日'],
      ['FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR', null, '工作日'],
      ['FREQ=WEEKLY;INTERVAL=2;BYDAY=FR', null, '每两周的周五'],
      ['FREQ=WEEKLY;BYDAY=SA,MO,WE', null, '每周一、三、六'],
      ['FREQ=WEEKLY', FRIDAY_8, '每周五 08:00'],
      ['FREQ=WEEKLY', null, '每周'],
      ['FREQ=DAILY;INTERVAL=3', null, '每三天'],
      ['FREQ=DAILY;INTERVAL=14', null, '每14天'],
      ['FREQ=MONTHLY;BYMONTHDAY=-1', null, '每月最后一天'],
      ['FREQ=MONTHLY;BYMONTHDAY=1,15', null, '每月1号、15号'],
      ['FREQ=MONTHLY', FRIDAY_8, '每月9号 08:00'],
      ['FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15', null, '每两个月的15号'],
      ['FREQ=MONTHLY;BYDAY=1MO', null, '每月第一个周一'],
      ['FREQ=MONTHLY;BYDAY=-1FR', null, '每月最后一个周五'],
      ['FREQ=YEARLY', FRIDAY_8, '每年1月9日 08:00'],
      ['FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=8', null, '每年3月8日'],
      ['FREQ=YEARLY', null, '每年'],
      ['FREQ=DAILY;COUNT=10', null, '每天，共10次'],
      ['FREQ=WEEKLY;BYDAY=MO;UNTIL=20260301T000000Z', null, '每周一，到2026年3月1日'],
      ['freq=weekly;byday=mo', null, '每周一'],
    ];
    for (const [rule, millis, words] of cases) assert.equal(ruleWords(rule, millis), words, rule);
  });

  it('has no words for what it cannot read or say', () => {
    const cases = [
      null, '', 'FREQ=HOURLY', 'FREQ=WEEKLY;BYDAY=XX', 'BYDAY=MO', 'FREQ=DAILY;INTERVAL=0', 'FREQ=DAILY;FREQ=WEEKLY',
      'FREQ=WEEKLY;BYSETPOS=1', 'FREQ=MONTHLY;BYMONTHDAY=32', 'FREQ=WEEKLY;BYDAY=1MO', 'FREQ=DAILY;BYMONTH=3', 'RRULE:FREQ=DAILY', 42,
    ];
    for (const rule of cases) assert.equal(ruleWords(rule), null, String(rule));
    assert.equal(parseRule('FREQ=DAILY;;'), null);
  });
});

describe('the editor control', () => {
  it('recognises the rules it makes and keeps any other as "other"', () => {
    const cases = [
      [null, 'none', []],
      ['FREQ=DAILY', 'daily', []],
      ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', 'workdays', ['MO', 'TU', 'WE', 'TH', 'FR']],
      ['FREQ=WEEKLY;BYDAY=WE,MO', 'weekly', ['MO', 'WE']],
      ['FREQ=MONTHLY;BYMONTHDAY=9', 'monthly', []],
      ['FREQ=YEARLY', 'yearly', []],
      ['FREQ=WEEKLY;INTERVAL=2;BYDAY=FR', 'other', []],
      ['FREQ=DAILY;COUNT=3', 'other', []],
      ['FREQ=MONTHLY;BYDAY=1MO', 'other', []],
      ['FREQ=MONTHLY;BYMONTHDAY=-1', 'other', []],
      ['nonsense', 'other', []],
    ];
    for (const [rule, kind, days] of cases) assert.deepEqual(ruleChoice(rule), { kind, days }, String(rule));
  });

  it('makes each choice into its rule, the weekday and the day of the month from the item', () => {
    assert.equal(ruleOf('none'), null);
    assert.equal(ruleOf('daily'), 'FREQ=DAILY');
    assert.equal(ruleOf('workdays'), 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR');
    assert.equal(ruleOf('weekly', { millis: FRIDAY_8 }), 'FREQ=WEEKLY;BYDAY=FR');
    assert.equal(ruleOf('weekly', { days: ['SU', 'MO'], millis: FRIDAY_8 }), 'FREQ=WEEKLY;BYDAY=MO,SU');
    assert.equal(ruleOf('monthly', { millis: FRIDAY_8 }), 'FREQ=MONTHLY;BYMONTHDAY=9');
    assert.equal(ruleOf('yearly'), 'FREQ=YEARLY');
    for (const kind of ['daily', 'workdays', 'weekly', 'monthly', 'yearly']) {
      assert.equal(ruleChoice(ruleOf(kind, { millis: MONDAY_9 })).kind, kind, kind);
    }
  });
});

describe('the card', () => {
  it('says the time (后天 for the day after tomorrow) and the rule in words beside it', () => {
    const at = new Date(2026, 0, 3, 12, 0).getTime(); // Saturday
    setClock(() => at);
    try {
      assert.equal(cardTime(new Date(2026, 0, 5, 9, 0).getTime()), '后天 09:00');
      assert.equal(cardTime(new Date(2026, 0, 4, 9, 0).getTime()), '明天 09:00');
      assert.equal(cardTime(new Date(2026, 0, 6, 9, 0).getTime()), '1月6日 09:00');
      const cases = [
        [{ timeMillis: MONDAY_9, repeat: 'FREQ=WEEKLY;BYDAY=MO' }, '后天 09:00 · 每周一 09:00'],
        [{ timeText: '每月初', repeat: 'FREQ=MONTHLY;BYMONTHDAY=1', location: '家' }, '每月初 · 每月1号 · 家'],
        [{ timeMillis: MONDAY_9, repeat: 'FREQ=HOURLY' }, '后天 09:00 · FREQ=HOURLY'],
        [{ timeMillis: MONDAY_9, repeat: null }, '后天 09:00'],
      ];
      for (const [todo, meta] of cases) assert.equal(metaText(todo), meta, JSON.stringify(todo));
    } finally {
      setClock();
    }
  });
});
