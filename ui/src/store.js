// The local store: the only user of localStorage. Owns the "vetrio.*" keys and the boundary where
// the session token and the model key are sealed by the host before they are written.

import { sha256Hex } from './digest.js';
import { invoke } from './host.js';
import { state } from './state.js';
import { isWebApp } from './web-app.js';

const SEALED = 'vetrio-sealed:';
const SECRET_KEYS = new Set(['vetrio.token', 'vetrio.aiKey']);
const CLIP_KEY = 'vetrio.clip';
// In the web app: "1" while the service keeps this page's session in its cookie; never a token.
const WEB_SESSION_KEY = 'vetrio.webSession';

// The stored-value names that initialState() takes, by store key, in the order saveSession() writes.
const FIELDS = [
  ['vetrio.server', 'server'],
  ['vetrio.token', 'token'],
  ['vetrio.user', 'user'],
  ['vetrio.userId', 'userId'],
  ['vetrio.display', 'display'],
  ['vetrio.aiUrl', 'aiUrl'],
  ['vetrio.aiModel', 'aiModel'],
  ['vetrio.aiKey', 'aiKey'],
];

let saveSeq = 0;
let lastSave = Promise.resolve();

function read(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function write(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // A store that refuses writes (quota, private mode) leaves the session in memory only.
  }
}

async function unseal(stored) {
  if (!stored.startsWith(SEALED)) return stored; // a plain value left by an earlier install
  try {
    const plain = await invoke('unprotect_secret', { value: stored });
    return typeof plain === 'string' ? plain : '';
  } catch {
    return ''; // cannot be turned back here: counts as absent
  }
}

async function seal(plain) {
  if (!plain) return '';
  try {
    const sealed = await invoke('protect_secret', { value: plain });
    return typeof sealed === 'string' && sealed.startsWith(SEALED) ? sealed : '';
  } catch {
    return ''; // no protection available: the secret stays in memory only
  }
}

/**
 * Reads the eight session keys once, at start. Resolves to the plain values by the names that
 * initialState() takes ({ server, token, user, userId, display, aiUrl, aiModel, aiKey }); absent
 * keys give "". Sealed secrets are turned back through the host; one that cannot be gives "".
 */
export async function loadStored() {
  const stored = {};
  await Promise.all(
    FIELDS.map(async ([key, name]) => {
      const value = read(key);
      stored[name] = SECRET_KEYS.has(key) ? await unseal(value) : value;
    }),
  );
  if (isWebApp()) stored.webSession = read(WEB_SESSION_KEY);
  return stored;
}

/** Writes the normalised service address at start, as it is. */
export function storeServer(server) {
  write('vetrio.server', server);
}

/**
 * Writes the eight session keys from `state`, in their fixed order, the two secrets only in
 * sealed form ("" when they cannot be sealed). The values are taken when this is called; the
 * writes happen once the host has sealed the secrets, and only if no later save has started
 * meanwhile, so a slow older save never overwrites a newer one. Resolves when done; never rejects.
 */
export function saveSession() {
  const seq = ++saveSeq;
  const values = {
    'vetrio.server': stripSlash(state.server),
    'vetrio.token': (!isWebApp() && state.token) || '', // the web app's mark is no token
    'vetrio.user': state.username || '',
    'vetrio.userId': state.userId || '',
    'vetrio.display': state.displayName || '',
    'vetrio.aiUrl': state.ai?.baseUrl || '',
    'vetrio.aiModel': state.ai?.model || '',
    'vetrio.aiKey': state.ai?.apiKey || '',
  };
  const webSession = isWebApp() ? (state.token ? '1' : '') : null;
  const secrets = [...SECRET_KEYS].map((key) => seal(values[key]).then((s) => [key, s]));
  lastSave = Promise.all(secrets).then((sealed) => {
    if (seq !== saveSeq) return; // a newer save writes instead
    for (const [key, s] of sealed) values[key] = s;
    for (const [key] of FIELDS) write(key, values[key]);
    if (webSession !== null) write(WEB_SESSION_KEY, webSession);
  });
  return lastSave;
}

// "vetrio.queue" holds the captured sentences that could not be sent, per account, until the
// service answers again: { "<address> <account id>": [{ id, text, at }, …] }. Texts only: pictures
// are far too large for this store.
const QUEUE_KEY = 'vetrio.queue';

/** The queue's key for the account of `s`: its service address and account id (or user name). */
export function queueKey(s) {
  const account = s.userId || s.username || '';
  return account ? `${stripSlash(s.server)} ${account}` : '';
}

function readQueues() {
  try {
    const value = JSON.parse(read(QUEUE_KEY) || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {}; // unreadable: nothing queued
  }
}

/** The entries waiting under `key`, oldest first; [] for none or an unreadable store. */
export function readQueue(key) {
  const list = key ? readQueues()[key] : null;
  if (!Array.isArray(list)) return [];
  return list.filter((entry) => entry && typeof entry.text === 'string' && entry.text && typeof entry.id === 'string');
}

/** Writes the entries under `key` (none: the key goes). False when the store refused the write. */
export function writeQueue(key, entries) {
  if (!key) return false;
  const queues = readQueues();
  if (entries.length) queues[key] = entries;
  else delete queues[key];
  try {
    if (Object.keys(queues).length) globalThis.localStorage.setItem(QUEUE_KEY, JSON.stringify(queues));
    else globalThis.localStorage.removeItem(QUEUE_KEY);
    return true;
  } catch {
    return false; // quota or no store: the caller says the text was not kept
  }
}

/** Resolves when the save started last has written (or been overtaken). Tests and shutdown. */
export function savesSettled() {
  const seq = saveSeq;
  return lastSave.then(() => (seq === saveSeq ? undefined : savesSettled()));
}

// "vetrio.clip" holds the SHA-256 digest of the remembered signature, never the text itself, so a
// copied password that was passed over does not land on disk.
const CLIP_FORM = 'sha256:';

async function clipDigest(sig) {
  return CLIP_FORM + (await sha256Hex(String(sig ?? '')));
}

/**
 * True when `sig` is the signature of the clipboard text last offered or passed over. A value
 * that an earlier install stored in clear (the signature itself) is understood this once and
 * replaced by its digest.
 */
export async function isClipRemembered(sig) {
  const stored = read(CLIP_KEY);
  if (!stored) return false;
  if (stored.startsWith(CLIP_FORM)) return stored === (await clipDigest(sig));
  write(CLIP_KEY, await clipDigest(stored));
  return stored === String(sig ?? '');
}

/** Remembers `sig` (only as its digest) as the clipboard text last offered or passed over. */
export async function rememberClip(sig) {
  write(CLIP_KEY, await clipDigest(sig));
}

function stripSlash(text) {
  const value = String(text || '');
  return value.endsWith('/') ? value.slice(0, -1) : value;
}

const REMINDER_LEAD_KEY = 'vetrio.reminderLead';

/** The stored reminder choice (reminders.js): minutes before an item's time, or "off"; "" when none. */
export function readReminderLead() {
  return read(REMINDER_LEAD_KEY);
}

/** Stores the reminder choice. */
export function storeReminderLead(value) {
  write(REMINDER_LEAD_KEY, String(value));
}
