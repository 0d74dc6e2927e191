// The clipboard offer's banner above the list: the start of the offered text and its two buttons.

import { clipHead } from '../clipboard-text.js';
import { escapeHtml } from '../html.js';

/** The banner for `s.clipboardOffer`, or '' when none is pending. */
export function clipboardBanner(s) {
  const offer = s.clipboardOffer;
  if (!offer) return '';
  return `<div class="card undo"><span>剪贴板：${escapeHtml(clipHead(offer.text))}</span><span class="row"><button id="clip-parse" class="btn" type="button">记下</button><button id="clip-ignore" class="text-btn" type="button">忽略</button></span></div>`;
}
