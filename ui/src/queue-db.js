// The web app's queue of captures in IndexedDB, shared by the page and its service worker
// (ui/src/sw.js): one record a capture in the store "captures", keyed by a number that grows
// with each one, so the oldest comes first. Each record is { seq, account, text, images, at,
// sentAt }: `account` is the queue key of the account (store.js queueKey), or SHARED for a capture
// that another app shared while no account was known (the page gives it to the signed-in account);
// `images` are base64 texts; `sentAt` is when it last went out without an answer (0: never).
// Every change is one transaction, so a page and the worker writing at once lose nothing.

export const DB_NAME = 'vetrio-web';
export const DB_VERSION = 1;
export const STORE = 'captures';
/** The account of a capture shared from another app, until a signed-in page takes it over. */
export const SHARED = '';

/** Opens the database (made on first use). Rejects when IndexedDB is not there or refuses. */
export function openQueueDb(indexedDB = globalThis.indexedDB) {
  return new Promise((resolve, reject) => {
    if (!indexedDB) {
      reject(new Error('no IndexedDB'));
      return;
    }
    const request = indexedDB.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      const store = request.result.createObjectStore(STORE, { keyPath: 'seq', autoIncrement: true });
      store.createIndex('account', 'account');
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB refused'));
    request.onblocked = () => reject(new Error('IndexedDB blocked'));
  });
}

/**
 * Runs `work(store)` in one transaction of `mode` on an open database; resolves to what `work`
 * left in its `result` holder once the transaction has committed, rejects when it aborts.
 */
export function inTransaction(db, mode, work) {
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(STORE, mode);
    const holder = { result: undefined };
    transaction.oncomplete = () => resolve(holder.result);
    transaction.onabort = () => reject(transaction.error ?? new Error('transaction aborted'));
    transaction.onerror = () => {}; // reported by onabort
    work(transaction.objectStore(STORE), holder);
  });
}

/** Adds one record ({ account, text, images, at }); resolves to its key. */
export function addCapture(db, record, limit = Infinity) {
  return inTransaction(db, 'readwrite', (store, holder) => {
    const counting = store.index('account').count(record.account);
    counting.onsuccess = () => {
      if (counting.result >= limit) {
        holder.result = null;
        return;
      }
      const adding = store.add({ images: [], sentAt: 0, ...record });
      adding.onsuccess = () => {
        holder.result = adding.result;
      };
    };
  });
}
