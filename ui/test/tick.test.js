// The minute tick: aimed at the next minute boundary and aimed again after each tick, a jump of
// the clock caught at once, and only the texts and counts the clock changed drawn again.

import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { setClock } from '../src/clock.js';
import { bindWorkspace, redrawItems } from '../src/list.js';
import { addBinder, keepPart, render } from '../src/render.js';
import { state } from '../src/state.js';
import { CHECK_MS, startTick, stopTick, tick, untilNextMinute } from '../src/tick.js';
import { NOW, fakeTimers, installPage } from './page-env.js';

addBinder('workspace', bindWorkspace);
keepPart('workspace', '.list');

const MINUTE = 60_000;
let timers;
let at;
beforeEach(() => {
  installPage();
  timers = fakeTimers();
  at = NOW;
  setClock(() => at);
  Object.assign(state, {
    server: 'https://todo.example.com', token: 'tok', userId: 'u1',
    todos: [
      { id: 'soon', content: '开会', timeMillis: NOW + 6 * MINUTE, completedAt: null },
      { id: 'later', content: '交报告', timeMillis: NOW + 330 * MINUTE, completedAt: null },
      { id: 'none', content: '买牛奶', timeMillis: null, completedAt: null },
    ],
  });
  render();
});
afterEach(() => {
  stopTick();
  timers.restore();
});

const app = () => document.getElementById('app');
const meta = (id) => app().querySelector(`article[data-open="${id}"] .meta`)?.textContent;
const overdue = () => app().querySelector('.filters [data-filter="overdue"] em').textContent;

describe('the minute tick', () => {
  it('aims just past the next minute boundary from any moment', () => {
    assert.deepEqual([0, 1, 30_000, MINUTE - 1, MINUTE].map((ms) => untilNextMinute(NOW + ms)), [60_001, 60_000, 30_001, 2, 60_001]);
  });

  it('at each boundary redraws the texts the clock changed, and only those cards', () => {
    let redraws = 0;
    startTick(() => {
      redraws += 1;
      redrawItems();
    });
    const [soon, later, none] = ['soon', 'later', 'none'].map((id) => app().querySelector(`article[data-open="${id}"]`));
    assert.equal(meta('soon'), '还有 6 分钟 · 今天 09:36');
    at = NOW + MINUTE + 1; // the hints count whole minutes left: 4 min 59.999 s
    timers.tick(MINUTE + 1);
    assert.equal(redraws, 1);
    assert.equal(meta('soon'), '还有 4 分钟 · 今天 09:36');
    assert.notEqual(app().querySelector('article[data-open="soon"]'), soon);
    assert.equal(app().querySelector('article[data-open="later"]'), later, 'a card whose texts stay is not drawn again');
    assert.equal(app().querySelector('article[data-open="none"]'), none);
    assert.equal(timers.pending, 1, 'aimed again');

    // Six minutes on, the first item is due, then late: the overdue count follows.
    for (let minute = 2; minute <= 7; minute += 1) {
      at = NOW + minute * MINUTE + 1;
      timers.tick(MINUTE);
    }
    assert.equal(meta('soon'), '已过期 1 分钟 · 今天 09:36');
    assert.equal(overdue(), '1');
    assert.equal(timers.pending, 1);
  });

  it('a minute without any change draws nothing', () => {
    state.todos = state.todos.slice(1);
    render();
    let redraws = 0;
    startTick(() => {
      redraws += 1;
    });
    at = NOW + MINUTE + 1;
    timers.tick(MINUTE + 1);
    assert.equal(redraws, 0);
    assert.deepEqual(tick(), { ids: [], tallies: false });
  });

  it('a clock that jumps (a suspend, or set by hand) is caught up at once, and the timer aimed anew', () => {
    startTick(redrawItems);
    at = NOW + 2 * 60 * MINUTE; // two hours later, with no timer due
    setClock(() => at);
    assert.equal(meta('soon'), '已过期 1 小时 · 今天 09:36');
    assert.equal(meta('later'), '还有 3 小时 · 今天 15:00');
    assert.equal(overdue(), '1');
    assert.equal(timers.pending, 1);
    at = NOW - 60 * MINUTE; // and back
    setClock(() => at);
    assert.equal(meta('soon'), '还有 1 小时 · 今天 09:36');
    assert.equal(overdue(), '0');
  });

  it('after a suspend (the wall clock ran on, the timers did not) the next look catches up', () => {
    let redraws = 0;
    startTick(() => {
      redraws += 1;
      redrawItems();
    });
    timers.tick(CHECK_MS); // a look within the same minute: nothing to do
    assert.equal(redraws, 0);
    at = NOW + 3 * 60 * MINUTE + CHECK_MS; // the machine slept three hours
    timers.tick(CHECK_MS);
    assert.equal(redraws, 1);
    assert.equal(meta('soon'), '已过期 2 小时 · 今天 09:36');
    assert.equal(timers.pending, 1);
  });
});
