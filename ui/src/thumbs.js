// Thumbnails: each drawn `img[data-src]` is fetched with the session's bearer token and shown
// through a local object address. The token goes only to the service itself. Addresses are kept
// while their item is loaded and released when it leaves the list or the session ends.

import { state } from './state.js';
import { serviceBase } from './views/todo-card.js';

// Each picture is fetched once while its item is loaded: its object address is kept under the
// item's id and the picture's address, and every later drawing of the item shows it again.
// key -> object address; key -> the fetch under way with the images waiting for it; images
// already seen (a card kept between drawings is not looked at twice).
const held = new Map();
const pending = new Map();
let seen = new WeakSet();

function keyOf(id, address) {
  return `${id}\n${address}`;
}

function originOf(address) {
  try {
    return new URL(address).origin;
  } catch {
    return null;
  }
}

/**
 * True when `address` may carry the token: it is the service address followed by a path that
 * begins with "/", and it keeps the service's origin. A path like ".evil.example/x" or
 * "@evil.example/x" joined to "http://host" names another host and is refused.
 * Example: thumbAllowed('http://a.test@evil.example/x', 'http://a.test') === false
 */
export function thumbAllowed(address, base = serviceBase()) {
  if (!base || !address.startsWith(`${base}/`)) return false;
  const origin = originOf(base);
  return origin !== null && origin !== 'null' && originOf(address) === origin;
}

/**
 * Releases every object address and abandons every fetch: the session has ended (sign-out, a
 * rejected session, another account). Harmless at any time.
 */
export function releaseThumbs() {
  for (const address of held.values()) URL.revokeObjectURL(address);
  held.clear();
  for (const { controller } of pending.values()) controller.abort();
  pending.clear();
  seen = new WeakSet();
}

/** Releases the pictures of the item `id`, which has left the list. */
export function forgetThumbs(id) {
  const prefix = `${id}\n`;
  for (const [key, address] of held) {
    if (!key.startsWith(prefix)) continue;
    URL.revokeObjectURL(address);
    held.delete(key);
  }
  for (const [key, { controller }] of pending) {
    if (!key.startsWith(prefix)) continue;
    controller.abort();
    pending.delete(key);
  }
}

async function loadThumb(key, address, images) {
  const controller = new AbortController();
  const entry = { controller, images };
  pending.set(key, entry);
  try {
    const response = await fetch(address, {
      headers: { Authorization: `Bearer ${state.token}` },
      signal: controller.signal,
    });
    if (!response.ok) return;
    const blob = await response.blob();
    // The item left the list or the session ended meanwhile: make no address nobody would release.
    if (pending.get(key) !== entry) return;
    const objectAddress = URL.createObjectURL(blob);
    held.set(key, objectAddress);
    for (const image of images) image.src = objectAddress;
  } catch {
    // No answer, or abandoned: the image stays empty, silently.
  } finally {
    if (pending.get(key) === entry) pending.delete(key);
  }
}

/**
 * Shows every `img[data-src]` under `root` whose address may carry the token: from the kept object
 * address when its item's picture was fetched before, else fetched once (images drawn while that
 * fetch runs wait for it). Others stay without a source. A failed fetch is tried again only for an
 * image drawn anew. Resolves when the fetches started here have ended (tests wait for it).
 */
export function loadThumbs(root) {
  const base = serviceBase();
  const loads = [];
  for (const image of root.querySelectorAll('img[data-src]')) {
    if (seen.has(image)) continue;
    seen.add(image);
    const address = image.dataset.src;
    if (!thumbAllowed(address, base)) continue;
    const key = keyOf(image.closest('[data-open]')?.dataset.open ?? '', address);
    const kept = held.get(key);
    if (kept) {
      image.src = kept;
      continue;
    }
    const running = pending.get(key);
    if (running) {
      running.images.push(image);
      continue;
    }
    loads.push(loadThumb(key, address, [image]));
  }
  return Promise.all(loads);
}

/** How many object addresses are held (tests). */
export function heldThumbs() {
  return held.size;
}
