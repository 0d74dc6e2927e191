// The one write guard, `state.busy`: an ingest, an editor save or a deletion at a time. A write
// takes the guard and gets a release function. Captures may also queue for it: when the running
// write releases the guard, the first queued capture takes it over at once, in the order they
// came. A session that ends frees the guard and drops the queue; a late release from a write of
// that session then changes nothing.

import { state } from './state.js';

let holder = 0; // which take of the guard is current
const queue = []; // resolve functions of the writes waiting for the guard, first first

function take() {
  state.busy = true;
  holder += 1;
  const mine = holder;
  return () => {
    if (holder !== mine) return;
    const next = queue.shift();
    if (next) next(take());
    else state.busy = false;
  };
}

/**
 * Takes the guard for one write. Returns its release function, or null when another write holds
 * it or writes are queued for it. Releasing twice, or after the session ended, does nothing.
 */
export function beginWrite() {
  if (state.busy || queue.length) return null;
  return take();
}

/**
 * Waits for the guard behind the running write and those queued before. Resolves to the release
 * function, or to null when the session ends first.
 */
export function queueWrite() {
  const release = beginWrite();
  if (release) return Promise.resolve(release);
  return new Promise((resolve) => queue.push(resolve));
}

/** Frees the guard when a session ends: what its writes still wait for belongs to no one now. */
export function endWrites() {
  holder += 1;
  state.busy = false;
  for (const waiting of queue.splice(0)) waiting(null);
}
