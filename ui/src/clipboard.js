// The clipboard offer: after each load and when the window gains the focus, the clipboard's text
// is read and, when worth it and not yet remembered, offered for capture in a banner.

import { captureSentence } from './capture.js';
import { clipSignature, worthClipboard } from './clipboard-text.js';
import { hostBridge } from './host.js';
import { render } from './render.js';
import { state } from './state.js';
import { isClipRemembered, rememberClip } from './store.js';

/** Longest text, in UTF-16 units after trimming, that is offered. */
export const CLIP_LIMIT = 4000;

// The host's clipboard command; the web view's own read where the page runs without the host;
// else no text. Rejects when the chosen read fails.
async function readClipboard() {
  const bridge = hostBridge();
  if (bridge) return bridge.invoke('read_clipboard');
  const clipboard = globalThis.navigator?.clipboard;
  if (clipboard && typeof clipboard.readText === 'function') return clipboard.readText();
  return '';
}

function known(text) {
  return state.todos.some((todo) => todo && (todo.content === text || todo.sourceText === text));
}

/**
 * Offers the clipboard's text when signed in, in the list view, with no offer pending (tested
 * before the read only). Texts not worth offering, longer than 4000 units, remembered in
 * "vetrio.clip", or equal to an item's content or source text are not offered; the last kind is
 * remembered. Never rejects.
 */
export async function offerClipboard() {
  try {
    await offer();
  } catch {
    // nothing is offered
  }
}

async function offer() {
  if (!state.token || state.view !== 'list' || state.clipboardOffer) return;
  const candidate = await clipboardCandidate();
  if (!candidate) return;
  state.clipboardOffer = candidate;
  render();
}

/**
 * The clipboard's text as an offer, { text, sig }, or null: a refused read, a text not worth
 * offering or longer than 4000 units, one remembered in "vetrio.clip", or one equal to an item's
 * content or source text (which is then remembered) offers nothing. The main window's banner and
 * the host's capture box both ask here. Rejects only when the store does.
 */
export async function clipboardCandidate() {
  let read;
  try {
    read = await readClipboard();
  } catch {
    return null; // a refused read offers nothing, silently
  }
  const text = (read === null || read === undefined ? '' : String(read)).trim();
  if (!worthClipboard(text) || text.length > CLIP_LIMIT) return null;
  const sig = clipSignature(text);
  if (await isClipRemembered(sig)) return null;
  if (known(text)) {
    await rememberClip(sig);
    return null;
  }
  return { text, sig };
}

/**
 * Settles the pending offer: "parse" captures its text, "ignore" passes it over; either way its
 * signature is remembered. "parse" leaves the capture field's draft alone, and the offer comes
 * back when the service does not take the text. While another write runs, the text waits for it
 * in line.
 */
export async function useClipboard(action) {
  const offer = state.clipboardOffer;
  if (!offer || (action !== 'parse' && action !== 'ignore')) return;
  state.clipboardOffer = null;
  const remembered = rememberClip(offer.sig);
  if (action === 'parse') {
    // No rebuild first: the banner stays until the ingest's reload redraws the view. The capture
    // field keeps its draft; a text the service did not take is offered again.
    await captureSentence(offer.text, {
      notStored: () => {
        if (!state.clipboardOffer) state.clipboardOffer = offer;
      },
    });
  } else {
    render();
  }
  await remembered;
}

/**
 * A paste into one of the page's own text fields: that text is already where the user wants it,
 * so it is remembered as passed over and not offered back at the next focus. Never fails.
 */
export async function rememberPasted(event) {
  try {
    const target = event?.target;
    if (!target || (target.tagName !== 'INPUT' && target.tagName !== 'TEXTAREA')) return;
    const text = String(event.clipboardData?.getData('text/plain') ?? '').trim();
    if (!worthClipboard(text) || text.length > CLIP_LIMIT) return;
    await rememberClip(clipSignature(text));
  } catch {
    // nothing to remember
  }
}

/** The banner's bindings. */
export const clipboardBindings = [
  ['#clip-parse', 'click', () => useClipboard('parse')],
  ['#clip-ignore', 'click', () => useClipboard('ignore')],
];
