// The one write guard, `state.busy`: an ingest, an editor save or a deletion at a time. A write
// takes the guard and gets a release function; a session that ends frees the guard, and a late
// release from a write of that session then changes nothing.

import { state } from './state.js';

let holder = 0; // which take of the guard is current; 0 while it is free

/**
 * Takes the guard for one write. Returns its release function, or null when another write holds
 * it. Releasing twice, or after the session ended, does nothing.
 */
export function beginWrite() {
  if (state.busy) return null;
  state.busy = true;
  holder += 1;
  const mine = holder;
  return () => {
    if (holder !== mine) return;
    holder = 0;
    state.busy = false;
  };
}

/** Frees the guard when a session ends: what its writes still wait for belongs to no one now. */
export function endWrites() {
  holder += 1;
  state.busy = false;
}
