// The account view's markup. (Placeholder until the account view lands.)

/** The account view for `s`. */
export function accountView() {
  return '';
}
