// Escaping of every value that enters markup.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/**
 * Markup-safe text of any value: false values (null, undefined, '', 0, false, NaN) give ''.
 * Example: escapeHtml(`<a href="x">'&`) === '&lt;a href=&quot;x&quot;&gt;&#39;&amp;'
 */
export function escapeHtml(value) {
  if (!value) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

/** The same function, used for attribute values. */
export const escapeAttr = escapeHtml;
