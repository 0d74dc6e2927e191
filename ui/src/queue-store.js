// Where the captures that wait for the service are kept: on the desktop the "vetrio.queue" entry
// of localStorage (store.js), in the web app IndexedDB (queue-db.js), which its service worker
// also writes when another app shares something. queue.js holds the logic and asks one of these
// two through the same calls, each resolving (never rejecting):
//   list(key)             the entries of the account `key`, oldest first: { id, text, images, at, sentAt }
//   add(key, entry, max)  appends { text, images, at, sentAt }; false when full or refused
//   drop(key, id)         removes one entry
//   mark(key, id, sentAt) notes that the entry went out at `sentAt` and no answer came
//   adopt(key)            gives the captures shared while no account was known to `key`

import { addCapture, inTransaction, openQueueDb, SHARED } from './queue-db.js';
import { readQueue, writeQueue } from './store.js';
import { isWebApp } from './web-app.js';

let localSequence = 0;

/** The desktop's queue: localStorage through store.js. */
export const localQueue = {
  async list(key) {
    return readQueue(key).map((entry) => ({ images: [], sentAt: 0, ...entry }));
  },
  async add(key, entry, max) {
    const entries = readQueue(key);
    if (!key || entries.length >= max) return false;
    localSequence += 1;
    entries.push({ id: `${entry.at}-${localSequence}`, text: entry.text, at: entry.at, ...(entry.sentAt ? { sentAt: entry.sentAt } : {}) });
    return writeQueue(key, entries);
  },
  async drop(key, id) {
    writeQueue(key, readQueue(key).filter((kept) => kept.id !== id));
  },
  async mark(key, id, sentAt) {
    writeQueue(key, readQueue(key).map((kept) => (kept.id === id ? { ...kept, sentAt } : kept)));
  },
  async adopt() {},
};

let opening = null;

function database() {
  if (!opening) {
    opening = openQueueDb().catch((error) => {
      opening = null; // tried again next time
      throw error;
    });
  }
  return opening;
}

function entryOf(record) {
  return {
    id: String(record.seq),
    text: typeof record.text === 'string' ? record.text : '',
    images: Array.isArray(record.images) ? record.images.filter((image) => typeof image === 'string') : [],
    at: Number(record.at) || 0,
    sentAt: Number(record.sentAt) || 0,
  };
}

function usable(entry) {
  return entry.text !== '' || entry.images.length > 0;
}

async function attempt(work, fallback) {
  try {
    return await work(await database());
  } catch {
    return fallback;
  }
}

/** The web app's queue: IndexedDB, shared with the service worker. */
export const webQueue = {
  list(key) {
    if (!key) return Promise.resolve([]);
    return attempt((db) => inTransaction(db, 'readonly', (store, holder) => {
      const reading = store.index('account').getAll(key);
      reading.onsuccess = () => {
        holder.result = reading.result.sort((a, b) => a.seq - b.seq).map(entryOf).filter(usable);
      };
    }), []);
  },
  add(key, entry, max) {
    if (!key) return Promise.resolve(false);
    const record = { account: key, text: entry.text, images: entry.images ?? [], at: entry.at, sentAt: entry.sentAt || 0 };
    return attempt(async (db) => (await addCapture(db, record, max)) !== null, false);
  },
  drop(key, id) {
    return attempt((db) => inTransaction(db, 'readwrite', (store) => {
      store.delete(Number(id));
    }), undefined);
  },
  mark(key, id, sentAt) {
    return attempt((db) => inTransaction(db, 'readwrite', (store) => {
      const reading = store.get(Number(id));
      reading.onsuccess = () => {
        if (reading.result) store.put({ ...reading.result, sentAt });
      };
    }), undefined);
  },
  adopt(key) {
    if (!key) return Promise.resolve();
    return attempt((db) => inTransaction(db, 'readwrite', (store) => {
      const walking = store.index('account').openCursor(SHARED);
      walking.onsuccess = () => {
        const cursor = walking.result;
        if (!cursor) return;
        cursor.update({ ...cursor.value, account: key });
        cursor.continue();
      };
    }), undefined);
  },
};

/** The queue of this page: IndexedDB in the web app (where there is one), else localStorage. */
export function queueStore() {
  return isWebApp() && globalThis.indexedDB ? webQueue : localQueue;
}
