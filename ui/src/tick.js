// The minute tick: the due hints ("还有 6 分钟"), "今天" and "已过期" follow the clock. A timer aimed
// at the next minute boundary (re-aimed after each tick) asks
// which texts the clock's move since the last tick changed (tick-choice.js) and, only when some
// that are drawn did (or the counts did), draws those (list.js redrawItems: the counts, and the cards whose markup differs). The
// move is measured from the time of the last tick, whatever happened between. Timers count time
// awake, not the wall clock, so the timer also looks every CHECK_MS whether the wall clock has
// meanwhile passed a boundary (after a suspend, or set by hand) and then ticks at once; so does a
// window shown again, and setClock().

import { now, onClockSet } from './clock.js';
import { state } from './state.js';
import { timeChanges } from './tick-choice.js';

const MINUTE = 60_000;

/** The longest wait of the timer: how late a tick can come after the wall clock jumped. */
export const CHECK_MS = 10_000;

const hooks = { redraw: () => {} };

let timer = null;
let last = 0;
let running = false;
let wired = false;

/** The wait from `at` to just past the next minute boundary, in milliseconds (1 to 60,001). */
export function untilNextMinute(at) {
  return MINUTE - (((at % MINUTE) + MINUTE) % MINUTE) + 1;
}

/** Starts the tick (main.js): `redraw()` draws the changed texts. */
export function startTick(redraw) {
  if (redraw) hooks.redraw = redraw;
  if (running) return;
  running = true;
  last = now();
  if (!wired) {
    wired = true;
    onClockSet(() => tick());
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') tick();
    });
    window.addEventListener('focus', () => tick());
  }
  aim();
}

/** Stops the tick (tests). */
export function stopTick() {
  running = false;
  clearTimeout(timer);
  timer = null;
}

function aim() {
  clearTimeout(timer);
  const wait = untilNextMinute(now());
  timer = setTimeout(wait > CHECK_MS ? look : tick, Math.min(wait, CHECK_MS));
}

// A look between boundaries: a tick when the wall clock is in another minute than at the last.
function look() {
  if (Math.floor(now() / MINUTE) !== Math.floor(last / MINUTE)) tick();
  else aim();
}

/**
 * Draws what the clock's move since the last tick changed; then aims at the next boundary.
 * Returns what changed ({ ids, tallies }).
 */
export function tick() {
  if (!running) return { ids: [], tallies: false };
  const at = now();
  const changes = state.token && !state.loading ? timeChanges(state.todos, last, at) : { ids: [], tallies: false };
  last = at;
  if (changes.tallies || (changes.ids.length && anyDrawn(changes.ids))) hooks.redraw();
  aim();
  return changes;
}

// True when one of the items `ids` has a card drawn now (a long list draws only some).
function anyDrawn(ids) {
  const drawn = new Set();
  for (const card of document.querySelectorAll('#app .list article[data-open]')) drawn.add(card.dataset.open);
  return ids.some((id) => drawn.has(String(id)));
}
