// Reminders on the desktop: the list the items make under each choice, handed to the host only
// when it changed, and the host's events (完成 and a click in a notification) acted on.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { setClock } from '../src/clock.js';
import { reminderList, startReminders, syncReminders } from '../src/reminders.js';
import { state } from '../src/state.js';
import { NOW, answer, installBridge, installPage, settle, stubFetch } from './page-env.js';

const MINUTE = 60_000;

describe('reminderList', () => {
  beforeEach(() => installPage());
  const todos = [
    { id: 'b', content: '交报告', timeMillis: NOW + 330 * MINUTE, completedAt: null, location: '公司' },
    { id: 'a', content: '开会\u0007', timeMillis: NOW + 6 * MINUTE, completedAt: null },
    { id: 'done', content: '已完成', timeMillis: NOW + 7 * MINUTE, completedAt: NOW },
    { id: 'none', content: '买牛奶', timeMillis: null, completedAt: null },
    { id: 'old', content: '上月的事', timeMillis: NOW - 8 * 24 * 60 * MINUTE, completedAt: null },
    { id: 'late', content: '昨天的事', timeMillis: NOW - 24 * 60 * MINUTE, completedAt: null },
  ];

  it('one reminder per open item with a time, the chosen minutes before it, soonest first', () => {
    assert.deepEqual(reminderList(todos, '10', NOW), [
      { id: 'late', at: NOW - 24 * 60 * MINUTE - 10 * MINUTE, title: '昨天的事', body: '今天 09:30' },
      { id: 'a', at: NOW - 4 * MINUTE, title: '开会 ', body: '今天 09:36' },
      { id: 'b', at: NOW + 320 * MINUTE, title: '交报告', body: '今天 15:00 · 公司' },
    ]);
    assert.deepEqual(reminderList(todos, '0', NOW).map((r) => r.at), [NOW - 24 * 60 * MINUTE, NOW + 6 * MINUTE, NOW + 330 * MINUTE]);
    assert.deepEqual(reminderList(todos, 'off', NOW), []);
  });

  it('keeps within what one host call may carry', () => {
    const many = Array.from({ length: 3000 }, (_, i) => ({
      id: `i${i}`, content: '长'.repeat(400), timeMillis: NOW + (i + 1) * MINUTE, completedAt: null,
    }));
    const list = reminderList(many, '0', NOW);
    assert.ok(list.length > 50 && list.length < 3000, `${list.length}`);
    assert.ok(new TextEncoder().encode(JSON.stringify({ reminders: list })).length <= 60_000);
    assert.equal(list[0].title.length, 300);
    assert.equal(list[0].id, 'i0');
  });
});

describe('the host side', () => {
  let bridge;
  beforeEach(() => {
    installPage();
    setClock(() => NOW);
    bridge = installBridge();
    Object.assign(state, {
      server: 'https://todo.example.com', token: 'tok', userId: 'u1',
      todos: [{ id: 'a', content: '开会', timeMillis: NOW + 6 * MINUTE, completedAt: null, version: 1 }],
    });
  });
  const sent = () => bridge.calls.filter(([command]) => command === 'set_reminders').map(([, args]) => args.reminders);

  it('hands the list over when it changed, and again after a refused call', async () => {
    syncReminders();
    await settle();
    syncReminders(); // refused by the fake bridge: handed over again
    await settle();
    assert.equal(sent().length, 2);
    assert.deepEqual(sent()[0].map((r) => r.id), ['a']);
    const before = bridge.calls.length;
    state.todos[0].timeMillis = NOW + 60 * MINUTE; // moved elsewhere, arrived live
    syncReminders();
    assert.equal(sent().at(-1)[0].at, NOW + 60 * MINUTE);
    assert.equal(bridge.calls.length, before + 1);
    state.token = '';
    syncReminders();
    assert.deepEqual(sent().at(-1), [], 'signed out: nothing to remind of');
  });

  it('完成 in a notification completes the item through the service', async () => {
    const patches = [];
    stubFetch(async ({ url, method, body }) => {
      if (method === 'PATCH') patches.push([url, body]);
      return answer(200, { todo: { id: 'a', version: 2 } });
    });
    startReminders();
    window.dispatchEvent(new window.CustomEvent('vetrio-host', { detail: { type: 'complete-item', id: 'a' } }));
    await settle();
    assert.equal(state.todos[0].completedAt, NOW);
    assert.equal(patches.length, 1);
    assert.match(patches[0][0], /\/api\/todos\/a$/);
    window.dispatchEvent(new window.CustomEvent('vetrio-host', { detail: { type: 'show-item', id: 'a' } }));
    assert.equal(state.view, 'review');
    assert.equal(state.editingId, 'a');
  });
});

describe('the account view card', () => {
  it('offers the reminder choices and the tray setting, the latter only where a tray answers', async () => {
    installPage();
    const { reminderCard, reminderBindings } = await import('../src/reminders.js');
    assert.equal(reminderCard(), '', 'no host, no card');
    const bridge = installBridge();
    const root = document.createElement('div');
    root.innerHTML = reminderCard();
    assert.deepEqual([...root.querySelectorAll('#reminder-lead option')].map((o) => [o.value, o.textContent, o.selected]), [
      ['0', '准时', true], ['5', '提前 5 分钟', false], ['10', '提前 10 分钟', false], ['30', '提前 30 分钟', false], ['off', '不提醒', false],
    ]);
    assert.equal(root.querySelector('#keep-in-tray').disabled, true, 'no tray answered yet');
    reminderBindings[0][2]({ target: { value: '30' } });
    assert.equal(localStorage.getItem('vetrio.reminderLead'), '30');
    root.innerHTML = reminderCard();
    assert.equal(root.querySelector('#reminder-lead option[selected]').value, '30');
    assert.ok(bridge.calls.some(([command]) => command === 'set_reminders'));
  });

  it('turns 开机时启动 on and off through the host, and says why when the host could not', async () => {
    installPage();
    const { reminderCard, reminderBindings, startReminders } = await import('../src/reminders.js');
    const host = { available: true, keep: true, startAtLogin: false };
    let refuse = '';
    const bridge = installBridge({
      commands: {
        tray_state: async () => JSON.stringify(host),
        start_at_login: async ({ start }) => {
          if (refuse) throw new Error(`start_at_login: ${refuse}`);
          host.startAtLogin = start;
          return JSON.stringify(host);
        },
      },
    });
    startReminders();
    await settle();
    const root = document.createElement('div');
    const draw = () => { root.innerHTML = reminderCard(); return root.querySelector('#start-at-login'); };
    assert.equal(draw().checked, false);
    const toggle = reminderBindings.find(([selector]) => selector === '#start-at-login')[2];
    toggle({ target: { checked: true } });
    await settle();
    assert.equal(draw().checked, true);
    assert.deepEqual(bridge.calls.filter(([c]) => c === 'start_at_login').map(([, a]) => a), [{ start: true }]);
    assert.equal(root.querySelector('.error'), null);

    refuse = 'the autostart entry could not be written: <No space>';
    toggle({ target: { checked: false } });
    await settle();
    assert.equal(draw().checked, true, 'the card shows what is in force');
    assert.equal(root.querySelector('.error').textContent, '没能更改开机时启动：the autostart entry could not be written: <No space>');
  });
});
