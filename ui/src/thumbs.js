// Thumbnails: each drawn `img[data-src]` (the service's small copy, "?size=thumb") is fetched with
// the session's bearer token and shown through a local object address; a click shows the full
// picture (picture-view.js). The token goes only to the service itself. Addresses are kept
// while their item is loaded and released when it leaves the list or the session ends.

import { closePicture, openPicture } from './picture-view.js';
import { state } from './state.js';
import { serviceBase } from './views/todo-card.js';
import { sessionHeaders } from './web-app.js';

// Each picture is fetched once while its item is loaded: its object address is kept under the
// item's id and the picture's address, and every later drawing of the item shows it again.

// Values kept per item and picture address, so that all of an item's go at once.
class PerItem {
  constructor() {
    this.items = new Map(); // id -> (address -> value)
  }

  get(id, address) {
    return this.items.get(id)?.get(address);
  }

  set(id, address, value) {
    let values = this.items.get(id);
    if (!values) this.items.set(id, (values = new Map()));
    values.set(address, value);
  }

  delete(id, address) {
    const values = this.items.get(id);
    if (!values) return;
    values.delete(address);
    if (!values.size) this.items.delete(id);
  }

  // Removes the values of the item `id` and returns them.
  take(id) {
    const values = this.items.get(id);
    this.items.delete(id);
    return values ? [...values.values()] : [];
  }

  // Removes every value and returns them.
  takeAll() {
    const taken = [];
    for (const values of this.items.values()) taken.push(...values.values());
    this.items.clear();
    return taken;
  }

  get size() {
    let count = 0;
    for (const values of this.items.values()) count += values.size;
    return count;
  }
}

// Object addresses; the fetches under way with the images waiting for them; images already seen
// (a card kept between drawings is not looked at twice).
const held = new PerItem();
const pending = new PerItem();
let seen = new WeakSet();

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
export function thumbAllowed(address, base = serviceBase(state)) {
  if (!base || !address.startsWith(`${base}/`)) return false;
  const origin = originOf(base);
  return origin !== null && origin !== 'null' && originOf(address) === origin;
}

/**
 * Releases every object address and abandons every fetch: the session has ended (sign-out, a
 * rejected session, another account). Harmless at any time.
 */
export function releaseThumbs() {
  closePicture();
  for (const address of held.takeAll()) URL.revokeObjectURL(address);
  for (const { controller } of pending.takeAll()) controller.abort();
  seen = new WeakSet();
}

/** Releases the pictures of the item `id`, which has left the list. */
export function forgetThumbs(id) {
  for (const address of held.take(id)) URL.revokeObjectURL(address);
  for (const { controller } of pending.take(id)) controller.abort();
}

async function loadThumb(id, address, images) {
  const controller = new AbortController();
  const entry = { controller, images };
  pending.set(id, address, entry);
  try {
    const response = await fetch(address, {
      headers: sessionHeaders(state.token),
      signal: controller.signal,
    });
    if (!response.ok) return;
    const blob = await response.blob();
    // The item left the list or the session ended meanwhile: make no address nobody would release.
    if (pending.get(id, address) !== entry) return;
    const objectAddress = URL.createObjectURL(blob);
    held.set(id, address, objectAddress);
    for (const image of images) image.src = objectAddress;
  } catch {
    // No answer, or abandoned: the image stays empty, silently.
  } finally {
    if (pending.get(id, address) === entry) pending.delete(id, address);
  }
}

// A click on a thumbnail's button shows its full picture; the card under it is not opened.
function onThumbClick(event) {
  event.stopPropagation();
  const button = event.currentTarget;
  const address = button.dataset.picture ?? '';
  if (thumbAllowed(address)) openPicture(address, button);
}

/**
 * Shows every `img[data-src]` under `root` whose address may carry the token: from the kept object
 * address when its item's picture was fetched before, else fetched once (images drawn while that
 * fetch runs wait for it). Others stay without a source. A failed fetch is tried again only for an
 * image drawn anew. The button around each (`[data-picture]`) is made to show the full picture.
 * Resolves when the fetches started here have ended (tests wait for it).
 */
export function loadThumbs(root) {
  const base = serviceBase(state);
  const loads = [];
  for (const image of root.querySelectorAll('img[data-src]')) {
    if (seen.has(image)) continue;
    seen.add(image);
    image.closest('[data-picture]')?.addEventListener('click', onThumbClick);
    const address = image.dataset.src;
    if (!thumbAllowed(address, base)) continue;
    const id = image.closest('[data-open]')?.dataset.open ?? '';
    const kept = held.get(id, address);
    if (kept) {
      image.src = kept;
      continue;
    }
    const running = pending.get(id, address);
    if (running) {
      running.images.push(image);
      continue;
    }
    loads.push(loadThumb(id, address, [image]));
  }
  return Promise.all(loads);
}

/** How many object addresses are held (tests). */
export function heldThumbs() {
  return held.size;
}
