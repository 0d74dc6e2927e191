// The web app's service worker, served by vetrio-service at "/sw.js" (scope "/"). It keeps the
// page's shell (index.html and the files named by their digest, listed by cmake/WebApp.cmake in
// place of SHELL below) so the app starts without the service, and it takes what other apps
// share with the app (the manifest's share target, a POST to "/share-target"): the shared title,
// text, address and pictures become one capture waiting in IndexedDB (queue-db.js), which the page
// sends as soon as it is signed in and the service answers. The service's own answers ("/api/")
// are never kept here.

import { addCapture, openQueueDb, SHARED } from './queue-db.js';
import { captureOfShare } from './share.js';

// Replaced when the service is built: the shell's file names and a digest of them.
const SHELL = ['/'];
const VERSION = 'dev';

const CACHE = `vetrio-shell-${VERSION}`;
const SHARE_PATH = '/share-target';

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('vetrio-shell-') && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

function isPage(url, request) {
  return request.mode === 'navigate' || url.pathname === '/' || url.pathname === '/index.html';
}

// The page (there is one, whatever its query): from the service when it answers, so a new
// version is seen at once, else the kept one.
async function pageAnswer() {
  const cache = await caches.open(CACHE);
  try {
    const answer = await fetch('/', { cache: 'no-cache' });
    if (answer.ok) await cache.put('/', answer.clone());
    return answer;
  } catch (error) {
    const kept = await cache.match('/');
    if (kept) return kept;
    throw error;
  }
}

// A file named by its digest never changes: the kept copy when there is one.
async function fileAnswer(request) {
  const cache = await caches.open(CACHE);
  const kept = await cache.match(request);
  if (kept) return kept;
  const answer = await fetch(request);
  if (answer.ok && SHELL.includes(new URL(request.url).pathname)) await cache.put(request, answer.clone());
  return answer;
}

// Keeps the share as a waiting capture and opens the app; "?shared=1" tells the page one came,
// "?shared=0" that nothing usable did or it could not be kept.
async function takeShare(request) {
  let outcome = '0';
  try {
    const capture = await captureOfShare(await request.formData());
    if (capture.text || capture.images.length) {
      const db = await openQueueDb();
      await addCapture(db, { account: SHARED, text: capture.text, images: capture.images, at: Date.now(), sentAt: 0 });
      db.close();
      outcome = '1';
    }
  } catch {
    outcome = '0';
  }
  for (const client of await self.clients.matchAll({ type: 'window' })) client.postMessage({ type: 'shared' });
  return Response.redirect(`/?shared=${outcome}`, 303);
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (request.method === 'POST' && url.pathname === SHARE_PATH) {
    event.respondWith(takeShare(request));
    return;
  }
  if (request.method !== 'GET' || url.pathname === '/api' || url.pathname.startsWith('/api/')) return;
  if (url.pathname === '/sw.js') return;
  event.respondWith(isPage(url, request) ? pageAnswer() : fileAnswer(request));
});
