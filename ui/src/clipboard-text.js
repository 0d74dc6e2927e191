// Pure text rules of the clipboard offer: which texts are worth offering, how a text is
// remembered (its signature) and how much of it the banner shows. Lengths count UTF-16 units.

/** Units of the text that the signature keeps. */
const SIGNATURE_HEAD = 120;

/** Units of the offered text that the banner shows. */
const BANNER_HEAD = 80;

function trimmed(text) {
  return String(text ?? '').trim();
}

/**
 * True when the trimmed text has at least 4 UTF-16 units, or at least 2 of which one lies
 * above U+007F (two CJK characters, or one character outside the BMP).
 * Example: worthClipboard('abc') === false; worthClipboard('开会') === true
 */
export function worthClipboard(text) {
  const value = trimmed(text);
  if (value.length >= 4) return true;
  return value.length >= 2 && /[^\u0000-\u007f]/.test(value);
}

/**
 * "{length}:{head}" of the trimmed text: its length in UTF-16 units and its first 120 units, so
 * two texts of equal length that agree in those units share one signature.
 * Example: clipSignature(' 下午三点开会 ') === '6:下午三点开会'
 */
export function clipSignature(text) {
  const value = trimmed(text);
  return `${value.length}:${value.slice(0, SIGNATURE_HEAD)}`;
}

/** The first 80 UTF-16 units, as the banner shows them (may end inside a surrogate pair). */
export function clipHead(text) {
  return String(text ?? '').slice(0, BANNER_HEAD);
}
