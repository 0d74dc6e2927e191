// The review editor's markup. (Placeholder until the editor lands.)

/** The review editor for `s.parsed`. */
export function reviewView() {
  return '';
}
