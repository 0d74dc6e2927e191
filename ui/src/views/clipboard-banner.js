// The clipboard offer's banner. (Placeholder until the clipboard offer lands.)

/** The banner for `s.clipboardOffer`, or '' when none is pending. */
export function clipboardBanner() {
  return '';
}
