// The class of the health line: a pure reading of the probe's last verdict, shared by the views
// that draw the line and by the probe itself.

import { state } from './state.js';

/** "ok" after a good verdict, "bad" after a bad one, empty before the first and while one runs. */
export function healthClass(s = state) {
  if (s.healthOk === true) return 'ok';
  if (s.healthOk === false) return 'bad';
  return '';
}
