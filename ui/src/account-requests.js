// The account view's requests about devices, exports and app passwords: one at a time
// (`state.devicesBusy` greys their buttons meanwhile), each drawing the view when it is still shown.

import { isStale } from './api.js';
import { sayFailure } from './notice.js';
import { render } from './render.js';
import { state } from './state.js';

/** Draws the account view when it is the one shown. */
export function drawIfShown() {
  if (state.view === 'account') render();
}

/**
 * Runs `job` as the view's one request at a time; a failure's message (`failureText` of it) goes
 * to the status, and an answer for an ended session is dropped.
 */
export async function oneAtATime(job, failureText = (error) => error.message) {
  if (state.devicesBusy) return;
  state.devicesBusy = true;
  drawIfShown();
  try {
    await job();
  } catch (error) {
    if (isStale(error)) return;
    sayFailure(error, 'list', failureText(error));
  } finally {
    state.devicesBusy = false;
  }
  drawIfShown();
}
