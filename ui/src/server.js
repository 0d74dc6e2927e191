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
  let text = String(value ?? '').trim();
  if (text.endsWith('/')) text = text.slice(0, -1);
  if (!text) return PUBLIC_SERVER;
  let url;
  try {
    url = new URL(text);
  } catch {
    return PUBLIC_SERVER;
  }
  return isLocal(url) ? PUBLIC_SERVER : text;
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
