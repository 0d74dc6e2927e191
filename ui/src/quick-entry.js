// Quick entry on the desktop: a sentence written in the host's capture box (the capture hotkey,
// the tray's 记一条) arrives as a "vetrio-host" event and is captured as one from the capture field
// is. Cancelling the event tells the host the sentence was taken; signed out it is not, and the
// box keeps it. When the box opens ("quick-open") the clipboard's text is offered there, by the
// same rules as the window's banner (quick_offer); sent from the box, it is remembered as used.

import { captureSentence } from './capture.js';
import { clipboardCandidate } from './clipboard.js';
import { hostBridge, invoke } from './host.js';
import { render } from './render.js';
import { state } from './state.js';
import { rememberClip } from './store.js';

// The offer handed to the box last: { text, sig }, or null.
let offered = null;

async function offerToBox() {
  offered = null;
  if (!state.token) return;
  try {
    const candidate = await clipboardCandidate();
    if (!candidate) return;
    offered = candidate;
    await invoke('quick_offer', { text: candidate.text });
  } catch {
    // no offer in the box
  }
}

function onHostEvent(event) {
  const detail = event.detail || {};
  if (detail.type === 'quick-open') {
    offerToBox();
    return;
  }
  if (detail.type !== 'quick-capture' || typeof detail.text !== 'string' || !detail.text.trim()) return;
  if (!state.token) return;
  event.preventDefault();
  const text = detail.text;
  if (offered && text.trim() === offered.text) {
    // The window's banner would offer the very text again: it is used now.
    const { sig } = offered;
    offered = null;
    if (state.clipboardOffer?.sig === sig) state.clipboardOffer = null;
    rememberClip(sig).catch(() => {});
  }
  captureSentence(text, {
    // Not stored, not even on this machine: it waits in the capture field, unless that holds another.
    notStored: () => {
      if (state.capture !== '') return;
      state.capture = text;
      render();
    },
  });
}

/** Starts listening to the host's capture box (once, at start); no-op in a plain browser. */
export function startQuickEntry() {
  if (hostBridge()) window.addEventListener('vetrio-host', onHostEvent);
}
