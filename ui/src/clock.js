// The page's one source of "now", so tests can fix the clock.

let source = () => Date.now();
const watchers = new Set();

/** Milliseconds since the Unix epoch, read anew at each call. */
export function now() {
  return source();
}

/**
 * Replaces the clock (tests only); pass nothing to restore the real one. Whatever follows the
 * clock (onClockSet) is told, as when the system clock jumps.
 */
export function setClock(fn) {
  source = fn || (() => Date.now());
  for (const watcher of watchers) watcher();
}

/** Registers `fn()` to run whenever setClock() replaces the clock. */
export function onClockSet(fn) {
  watchers.add(fn);
}
