// Thumbnails: each drawn `img[data-src]` is fetched with the session's bearer token and shown
// through a local object address. The token goes only to the service itself, and the object
// addresses of images that a redraw discarded are released.

import { state } from './state.js';
import { serviceBase } from './views/todo-card.js';

// Object address -> the image showing it; fetches under way, image -> its abort controller.
const shown = new Map();
const pending = new Map();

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
 * Releases the object addresses of images no longer in the document and abandons their fetches.
 * Runs before each drawing of thumbnails; harmless at any time.
 */
export function releaseThumbs() {
  for (const [address, image] of shown) {
    if (image.isConnected) continue;
    URL.revokeObjectURL(address);
    shown.delete(address);
  }
  for (const [image, controller] of pending) {
    if (image.isConnected) continue;
    controller.abort();
    pending.delete(image);
  }
}

async function loadThumb(image, address) {
  const controller = new AbortController();
  pending.set(image, controller);
  try {
    const response = await fetch(address, {
      headers: { Authorization: `Bearer ${state.token}` },
      signal: controller.signal,
    });
    if (!response.ok) return;
    const blob = await response.blob();
    // A redraw that came first has discarded this image: make no address nobody would release.
    if (!image.isConnected) return;
    const objectAddress = URL.createObjectURL(blob);
    shown.set(objectAddress, image);
    image.src = objectAddress;
  } catch {
    // No answer, or abandoned: the image stays empty, silently.
  } finally {
    if (pending.get(image) === controller) pending.delete(image);
  }
}

/**
 * Fetches every `img[data-src]` under `root` whose address may carry the token; others stay
 * without a source. Resolves when all fetches have ended (tests wait for it; callers need not).
 */
export function loadThumbs(root) {
  releaseThumbs();
  const base = serviceBase();
  const loads = [];
  for (const image of root.querySelectorAll('img[data-src]')) {
    const address = image.dataset.src;
    if (thumbAllowed(address, base)) loads.push(loadThumb(image, address));
  }
  return Promise.all(loads);
}

/** How many object addresses are held (tests). */
export function heldThumbs() {
  return shown.size;
}
