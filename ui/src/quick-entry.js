// Quick entry on the desktop: a sentence written in the host's capture box (the capture hotkey,
// the tray's 记一条) arrives as a "vetrio-host" event and is captured as one from the capture field
// is. Cancelling the event tells the host the sentence was taken; signed out it is not, and the
// box keeps it.

import { captureSentence } from './capture.js';
import { hostBridge } from './host.js';
import { render } from './render.js';
import { state } from './state.js';

function onHostEvent(event) {
  const detail = event.detail || {};
  if (detail.type !== 'quick-capture' || typeof detail.text !== 'string' || !detail.text.trim()) return;
  if (!state.token) return;
  event.preventDefault();
  const text = detail.text;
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
