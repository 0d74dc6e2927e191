// The web app away from the service: its service worker (ui/src/sw.js, served at /sw.js) keeps
// the page for starts without the service and takes what other apps share; the captures made
// meanwhile wait in IndexedDB (queue-store.js) and go out, in order, when the browser is online
// again or the service next answers (queue.js). A share opens the app at "/?shared=1" (kept,
// waiting) or "/?shared=0" (nothing usable came); the page says so and drops the mark.

import { say, sayFailure } from './notice.js';
import { countPending, flushQueue } from './queue.js';
import { render } from './render.js';
import { state } from './state.js';
import { isWebApp } from './web-app.js';

/** What the page says when a share came in. */
export const SHARE_KEPT = '收到分享：已存在本机，登录后发送';
export const SHARE_EMPTY = '分享没有收到可记下的内容';

function registerWorker() {
  const workers = globalThis.navigator?.serviceWorker;
  if (!workers) return;
  workers.register('/sw.js', { scope: '/' }).catch(() => {
    // No worker (a private window, an address that is no secure context): the app works online.
  });
  workers.addEventListener('message', (event) => {
    if (event.data?.type === 'shared') sendWaiting();
  });
}

async function sendWaiting() {
  if (await countPending()) render();
  await flushQueue();
}

// The mark a share leaves in the address, told once and taken out of the address.
function takeShareMark() {
  const url = new URL(globalThis.location.href);
  const mark = url.searchParams.get('shared');
  if (mark === null) return;
  url.searchParams.delete('shared');
  globalThis.history?.replaceState(null, '', `${url.pathname}${url.search}${url.hash}`);
  if (state.status) return;
  if (mark === '1') {
    if (!state.token) say(SHARE_KEPT);
  } else sayFailure(null, 'capture', SHARE_EMPTY);
  render();
}

/** Starts the web app's offline parts, once the session is known (nothing on the desktop). */
export function startOffline() {
  if (!isWebApp()) return;
  registerWorker();
  globalThis.addEventListener('online', () => {
    flushQueue();
  });
  takeShareMark();
  sendWaiting();
}
