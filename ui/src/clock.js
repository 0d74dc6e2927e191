// The page's one source of "now", so tests can fix the clock.

let source = () => Date.now();

/** Milliseconds since the Unix epoch, read anew at each call. */
export function now() {
  return source();
}

/** Replaces the clock (tests only); pass nothing to restore the real one. */
export function setClock(fn) {
  source = fn || (() => Date.now());
}
