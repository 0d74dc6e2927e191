// The stored service address, checked once at start.

import { PUBLIC_SERVER } from './config.js';

const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '10.0.2.2']);
const LOCAL_PORTS = new Set(['8787', '18787', '40400']);

/**
 * The service address to use for a stored value: PUBLIC_SERVER when the value is empty, does not
 * parse as an absolute URL, or points at a local address; otherwise the trimmed text as typed,
 * less one trailing "/".
 * Example: normalizeServer(' https://Todo.Example/api// ') === 'https://Todo.Example/api/'
 */
export function normalizeServer(value) {
  const text = storedText(value);
  if (!text) return PUBLIC_SERVER;
  let url;
  try {
    url = new URL(text);
  } catch {
    return PUBLIC_SERVER;
  }
  return isLocal(url) ? PUBLIC_SERVER : text;
}

/**
 * True when normalizeServer keeps the stored address (the text as typed, less one trailing "/"),
 * false when it puts PUBLIC_SERVER in its place. A session stored with an address belongs to the
 * service at that address and is not used for the one that replaces it.
 * Example: keepsStoredServer('http://127.0.0.1:8790') === false
 */
export function keepsStoredServer(value) {
  const text = storedText(value);
  return text !== '' && normalizeServer(value) === text;
}

function storedText(value) {
  const text = String(value ?? '').trim();
  return text.endsWith('/') ? text.slice(0, -1) : text;
}

function isLocal(url) {
  const host = url.hostname;
  return (
    LOCAL_HOSTS.has(host) ||
    host.startsWith('192.168.') ||
    host.startsWith('10.') ||
    LOCAL_PORTS.has(url.port)
  );
}
