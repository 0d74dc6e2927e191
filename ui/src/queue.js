// Captures that could not be sent: kept on this machine per account (queue-store.js: localStorage
// "vetrio.queue" on the desktop, IndexedDB in the web app, where captures shared from other apps
// land too) and sent by themselves, oldest first, once the service answers again (any successful
// request or probe, the first load at start, and the browser saying it is online again). An entry
// leaves the queue only when the service has answered 2xx for it; a refusal (4xx) drops it and
// shows its text; a 5xx, a timeout or no answer keeps it for the next time. One flush at a time,
// holding the write guard while it sends.
//
// Never twice: an entry is marked with the time it goes out before it is sent. When no answer
// comes, the service may still have taken it; the next flush first looks for an item made from
// that text since then (its sourceText) and drops the entry instead of sending it again.

import { api, failureKind, gotNoAnswer, isStale } from './api.js';
import { now } from './clock.js';
import { say, sayFailure, dropNoAnswerBanner } from './notice.js';
import { queueStore } from './queue-store.js';
import { render } from './render.js';
import { loadTodos } from './session.js';
import { state } from './state.js';
import { queueKey } from './store.js';
import { isWebApp } from './web-app.js';
import { queueWrite } from './writes.js';

/** At most this many sentences wait per account; a capture beyond is not kept. */
export const QUEUE_LIMIT = 500;

/** How far the service's clock may be behind this machine's when an unanswered send is looked for. */
export const CLOCK_SLACK_MS = 5 * 60 * 1000;

// How much of a dropped sentence its message quotes.
const QUOTED = 40;

let flushing = null;

/** Counts the signed-in account's waiting captures into `state.pending`; true when it changed. */
export async function countPending() {
  const key = queueKey(state);
  const count = state.token && key ? (await queueStore().list(key)).length : 0;
  if (key !== queueKey(state)) return false; // another account meanwhile: its own count stands
  const changed = state.pending !== count;
  state.pending = count;
  return changed;
}

/**
 * Keeps `text` (already trimmed) for the signed-in account until the service answers; `sentAt`
 * is when it already went out without an answer (0: it surely did not arrive). Resolves to false
 * when it could not be kept (no account, the queue full, or the store refusing the write).
 */
export async function enqueue(text, { sentAt = 0 } = {}) {
  const key = queueKey(state);
  if (!key) return false;
  const kept = await queueStore().add(key, { text, images: [], at: now(), sentAt }, QUEUE_LIMIT);
  if (kept) await countPending();
  return kept;
}

// A dropped sentence goes back into an empty capture field, so that it can be changed and sent.
function putBack(text) {
  if (!text || state.capture !== '') return;
  state.capture = text;
  const field = document.getElementById('capture-text');
  if (field && field.value === '') field.value = text;
}

function quoted(text) {
  const shown = text || '分享的图片';
  return shown.length > QUOTED ? `${shown.slice(0, QUOTED)}…` : shown;
}

function payloadOf(entry) {
  if (!entry.images.length) return { text: entry.text };
  return entry.text ? { text: entry.text, images: entry.images } : { images: entry.images };
}

/**
 * True when an item of `todos` was made from `entry` after it went out: the same source text
 * (pictures without text: an item with pictures and no source text) and made no earlier than
 * the send, give or take the clocks' difference.
 */
export function madeFrom(entry, todos) {
  const since = entry.sentAt - CLOCK_SLACK_MS;
  return todos.some((todo) => {
    if (!todo || Number(todo.createdAt) < since) return false;
    if (entry.text) return String(todo.sourceText ?? '').trim() === entry.text.trim();
    const pictures = Array.isArray(todo.imageUrls) ? todo.imageUrls.length : todo.imageUrl ? 1 : 0;
    return !todo.sourceText && pictures > 0;
  });
}

// In the web app several tabs (and the installed app) share one queue in IndexedDB: one of them
// sends at a time, and the next finds what the first has sent gone.
function oneTabAtATime(work) {
  const locks = globalThis.navigator?.locks;
  if (!isWebApp() || typeof locks?.request !== 'function') return work();
  return locks.request('vetrio-queue', () => work());
}

/**
 * Sends the waiting captures of the signed-in account, one after another. Resolves when done
 * (at once when nothing waits or a flush is under way); never rejects.
 */
export function flushQueue() {
  if (flushing) return flushing;
  if (!state.token) return Promise.resolve();
  flushing = (async () => {
    const key = queueKey(state);
    const store = queueStore();
    await store.adopt(key);
    const waiting = await store.list(key);
    if (!waiting.length) {
      if (await countPending()) render();
      return;
    }
    await oneTabAtATime(sendWaiting);
  })().catch(() => {}).finally(() => {
    flushing = null;
  });
  return flushing;
}

async function sendWaiting() {
  const release = await queueWrite();
  if (!release) return; // the session ended while it waited
  const token = state.token;
  const key = queueKey(state);
  const store = queueStore();
  let sent = 0;
  let count = 0;
  let refusal = null; // the last refused capture's message, kept in the final word
  let known = null; // the items on the service, loaded once for entries that went out unanswered
  let found = 0; // entries that had arrived though no answer came
  try {
    for (let entry = (await store.list(key))[0]; entry; entry = (await store.list(key))[0]) {
      if (entry.sentAt) {
        try {
          known ??= await api('/api/todos');
        } catch (error) {
          if (isStale(error) || state.token !== token) return;
          break; // not known whether it arrived: it waits, marked, for the next answer
        }
        if (madeFrom(entry, Array.isArray(known.todos) ? known.todos : [])) {
          await store.drop(key, entry.id); // it arrived after all: only its answer was lost
          sent += 1;
          found += 1;
          continue;
        }
      }
      let answer;
      try {
        await store.mark(key, entry.id, now());
        answer = await api('/api/ingest', { method: 'POST', body: JSON.stringify(payloadOf(entry)) });
      } catch (error) {
        if (isStale(error) || state.token !== token) return; // the entry waits for this account's next session
        if (!gotNoAnswer(error)) await store.mark(key, entry.id, 0); // answered: it was not taken
        if (failureKind(error) !== 'refused') {
          // Not taken, but not refused either: it waits for the next answer of the service.
          if (failureKind(error) === 'server') sayFailure(error, 'capture');
          break;
        }
        await store.drop(key, entry.id);
        refusal = { error, text: `没有记下「${quoted(entry.text)}」：${error.message}` };
        sayFailure(error, 'capture', refusal.text);
        putBack(entry.text);
        continue;
      }
      await store.drop(key, entry.id);
      sent += 1;
      count += Number(answer.count) || 0;
    }
    await countPending();
    if (!sent) {
      render();
      return;
    }
    const told = found ? `待发送的 ${sent} 句已记入` : `待发送的 ${sent} 句已发出，记入 ${count} 条`;
    if (refusal) sayFailure(refusal.error, 'capture', `${told}；${refusal.text}`);
    else say(told, 'capture');
    try {
      await loadTodos();
    } catch (error) {
      if (isStale(error)) return;
      sayFailure(error, 'capture');
      render();
    }
  } finally {
    release();
  }
}

/**
 * What runs after every successful answer of the service (registered with onServiceAnswer): a
 * banner that only told the service could not be reached goes, and the waiting captures are sent.
 */
export function serviceBack(recovered) {
  if (recovered && dropNoAnswerBanner()) render();
  flushQueue();
}
