// The full picture of a thumbnail, over the page: fetched like the thumbnails (with the session's
// bearer token, from the service only) and shown through an object address, in a dialog that a
// click anywhere on it, its close button or Escape closes. One at a time; it lives beside #app, so
// redraws of the page leave it alone, and it goes with the session.

import { state } from './state.js';
import { sessionHeaders } from './web-app.js';

// { overlay, controller, objectAddress, opener } while a picture is shown; else null.
let open = null;

/** True while a picture is shown. */
export function pictureOpen() {
  return open !== null;
}

/**
 * Closes the picture shown, abandons its fetch, releases its object address and gives the focus
 * back to what opened it. Harmless when none is shown.
 */
export function closePicture() {
  if (!open) return;
  const { overlay, controller, objectAddress, opener } = open;
  open = null;
  controller.abort();
  if (objectAddress) URL.revokeObjectURL(objectAddress);
  overlay.remove();
  if (opener?.isConnected) opener.focus({ preventScroll: true });
}

function say(overlay, text) {
  const note = overlay.querySelector('.picture-note');
  if (note) note.textContent = text;
}

/**
 * Shows the picture at `address` (the full picture of a thumbnail; the caller has checked that it
 * may carry the token: thumbAllowed) over the page, `opener` taking the focus back when it closes.
 * Resolves when the picture is shown or its fetch has ended (tests wait for it).
 */
export async function openPicture(address, opener = null) {
  closePicture();
  const overlay = document.createElement('div');
  overlay.className = 'picture-view';
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-modal', 'true');
  overlay.setAttribute('aria-label', '原图');
  overlay.tabIndex = -1;
  overlay.innerHTML = '<button type="button" class="picture-close" aria-label="关闭原图">×</button>'
    + '<p class="picture-note">正在载入原图…</p>';
  overlay.addEventListener('click', closePicture);
  const entry = { overlay, controller: new AbortController(), objectAddress: null, opener };
  open = entry;
  document.body.append(overlay);
  overlay.focus();
  try {
    const response = await fetch(address, {
      headers: sessionHeaders(state.token),
      signal: entry.controller.signal,
    });
    if (!response.ok) {
      say(overlay, response.status === 404 ? '这张图片已不存在' : '原图载入失败');
      return;
    }
    const blob = await response.blob();
    if (open !== entry) return; // closed meanwhile: make no address nobody would release
    entry.objectAddress = URL.createObjectURL(blob);
    const image = document.createElement('img');
    image.className = 'picture-full';
    image.alt = '原图';
    image.src = entry.objectAddress;
    overlay.querySelector('.picture-note')?.remove();
    overlay.append(image);
  } catch {
    if (open === entry) say(overlay, '原图载入失败');
  }
}
