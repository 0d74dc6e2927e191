// Access to the host bridge that the desktop shell injects (absent in a plain browser).

/** The bridge object, or null when the page runs without the desktop host. */
export function hostBridge() {
  const bridge = globalThis.vetrioHost;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}

/** Calls a host command; rejects when there is no bridge or the host refuses. */
export function invoke(command, args) {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(new Error('no host bridge'));
  return bridge.invoke(command, args);
}
