// Measures the page's minute tick at 10,000 items (by default) in happy-dom: the choice of what
// the clock's move changed (tick-choice.js), a whole tick as the page runs it (the choice and the
// redraw of what changed, when drawn), a tick that finds nothing to draw, and the redraw alone
// (what a tick costs at most: the counts and the drawn cards), each printed beside the floor
// of the same run: one full render() of the workspace with the same items. Prints medians; never
// fails on a figure.
//
//   node scripts/bench-page-tick.mjs [--items 10000] [--runs 30]

import { performance } from 'node:perf_hooks';
import { Window } from 'happy-dom';
import { setClock } from '../ui/src/clock.js';
import { bindWorkspace, redrawItems } from '../ui/src/list.js';
import { addBinder, keepPart, render } from '../ui/src/render.js';
import { state } from '../ui/src/state.js';
import { timeChanges } from '../ui/src/tick-choice.js';
import { startTick, stopTick, tick } from '../ui/src/tick.js';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(name);
  return index >= 0 ? Number(args[index + 1]) : fallback;
};
const ITEMS = option('--items', 10_000);
const RUNS = option('--runs', 30);
const MINUTE = 60_000;
const DAY = 86_400_000;

process.env.TZ = 'Asia/Shanghai';
const window = new Window({ url: 'http://vetrio.localhost/' });
window.document.body.innerHTML = '<div id="app"></div>';
globalThis.window = window;
globalThis.document = window.document;
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
addBinder('workspace', bindWorkspace);
keepPart('workspace', '.list');

// A minute boundary, and items spread over two months around it: some due within the hour, most
// days away, a third without a time, a tenth completed.
const start = Math.floor(Date.UTC(2026, 2, 14, 1, 30) / MINUTE) * MINUTE;
let at = start;
setClock(() => at);
Object.assign(state, { server: 'http://bench.invalid', token: 'bench', userId: 'u1', username: 'bench', filter: 'open' });
state.todos = Array.from({ length: ITEMS }, (_, i) => ({
  id: `t${i}`,
  content: `事项 ${i} 买牛奶 交房租`,
  timeMillis: i % 3 === 0 ? null : start + Math.round(((i * 7919) % 6000) / 100 - 30) * DAY / 1 + ((i * 104729) % DAY) - DAY / 2,
  timeText: null,
  location: i % 2 ? '三楼' : null,
  note: null,
  importance: 'medium',
  necessity: ['must', 'should', 'optional'][i % 3],
  completedAt: i % 10 === 0 ? start - DAY : null,
  version: 1,
}));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function timed(fn) {
  const begin = performance.now();
  fn();
  return performance.now() - begin;
}

render();
const full = [];
const choice = [];
const ticks = [];
const quiet = [];
const redraws = [];
let changed = 0;
startTick(redrawItems);
for (let run = 0; run < RUNS + 3; run += 1) {
  const fullMs = timed(() => render());
  const from = at;
  const to = at + MINUTE;
  let found;
  const choiceMs = timed(() => {
    found = timeChanges(state.todos, from, to);
  });
  at = to;
  let result;
  const tickMs = timed(() => {
    result = tick();
  });
  // The same moment again: the clock has not moved, nothing to draw.
  const quietMs = timed(() => tick());
  // What a tick draws when drawn cards did change, measured on its own: the worst case.
  const redrawMs = timed(() => redrawItems());
  if (run < 3) continue; // warm-up
  redraws.push(redrawMs);
  full.push(fullMs);
  choice.push(choiceMs);
  ticks.push(tickMs);
  quiet.push(quietMs);
  changed += result.ids.length;
  if (found.ids.length !== result.ids.length) throw new Error('the tick and the choice disagree');
}
stopTick();

const floor = median(full);
const line = (name, values) => {
  const ms = median(values);
  console.log(`${name.padEnd(44)} ${ms.toFixed(3).padStart(9)} ms   ${(ms / floor).toFixed(3)} × full render`);
};
console.log(`minute tick, ${ITEMS} items, ${RUNS} runs (median), happy-dom, node ${process.version}`);
console.log(`${'floor: full render() of the workspace'.padEnd(44)} ${floor.toFixed(3).padStart(9)} ms`);
line('choice of what changed (tick-choice.js)', choice);
line('tick with changes (choice + redraw)', ticks);
line('tick without changes', quiet);
line('its redraw when drawn texts changed', redraws);
console.log(`items whose texts changed per tick: ${(changed / RUNS).toFixed(1)} on average`);
