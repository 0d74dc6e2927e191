// Quick capture: a sentence from the capture form, or images picked in the file input or dropped
// on the main section, sent to the ingest endpoint; the answer's count becomes the status line.

import { api, failureKind, gotNoAnswer, isStale } from './api.js';
import { now } from './clock.js';
import { say, sayFailure } from './notice.js';
import { enqueue } from './queue.js';
import { render } from './render.js';
import { loadTodos } from './session.js';
import { state } from './state.js';
import { beginWrite, queueWrite } from './writes.js';

function captureField() {
  return document.getElementById('capture-text');
}

/**
 * Gives a sentence that was not stored back to the capture field, unless the user has typed
 * something new there meanwhile. The field is updated in place, so nothing is rebuilt.
 */
function putBack(text) {
  if (state.capture !== '') return;
  state.capture = text;
  const field = captureField();
  if (field && field.value === '') field.value = text;
}

/** The status while a capture waits for the write before it. */
export const QUEUED = '已排队：上一项写完后接着发送';

/** What a sentence that could not be sent is told: it waits on this machine. */
export const KEPT = '连不上服务：这句已存在本机，服务回来后自动发送';

/** What pictures that could not be sent are told: this machine cannot keep them. */
export const PICTURES_NOT_KEPT = '连不上服务：图片太大，没法存在本机，没有记下；服务回来后请重新导入';

/**
 * Sends `payload` ({ text } or { images }) to the ingest endpoint. While another write holds
 * `state.busy` it waits in line (saying so in the status line) and goes out when the writes
 * before it have ended, in order. On success: the list view without editor entries,
 * "已记入 {count} 条" (followed by `skipped`, when given, beside the capture field), and the
 * reload. A failure is told beside the capture field. A sentence that reached no service at all
 * is kept on this machine and sent later (queue.js); pictures are not kept, and it says so.
 * Never rejects. `notStored`, when given, runs when the service did not take the payload and it
 * was not kept either (refused, or the session ended while it waited), before any rebuild.
 * Resolves to true when the service took the payload (even if the reload then failed).
 */
export async function ingestQuiet(payload, { notStored = () => {}, skipped = '' } = {}) {
  let release = beginWrite();
  if (!release) {
    state.status = QUEUED;
    render();
    release = await queueWrite();
    if (!release) {
      notStored(); // the session ended while it waited
      return false;
    }
  }
  let stored = false;
  let sentAt = 0;
  try {
    sentAt = now();
    const answer = await api('/api/ingest', { method: 'POST', body: JSON.stringify(payload) });
    stored = true;
    state.view = 'list';
    state.editingId = null;
    state.parsed = [];
    const told = `已记入 ${answer.count || 0} 条`;
    if (skipped) say(`${told}；${skipped}`, 'capture');
    else say(told);
    await loadTodos();
  } catch (error) {
    if (isStale(error)) return stored; // the session that sent it has ended: nothing to show
    if (stored) sayFailure(error, 'capture');
    else if (failureKind(error) !== 'unreachable') {
      notStored();
      sayFailure(error, 'capture');
    } else if (typeof payload.text === 'string') {
      if (await enqueue(payload.text, { sentAt: mayHaveArrived(error) ? sentAt : 0 })) sayFailure(error, 'capture', KEPT);
      else {
        notStored();
        sayFailure(error, 'capture');
      }
    } else {
      notStored();
      sayFailure(error, 'capture', PICTURES_NOT_KEPT);
    }
    render();
  } finally {
    release();
  }
  return stored;
}

// True when the service may have taken a request that got `error`: it may have gone out. A
// browser that knows it is offline sent nothing.
function mayHaveArrived(error) {
  return gotNoAnswer(error) && globalThis.navigator?.onLine !== false;
}

/**
 * Captures one sentence: trimmed, sent in the sentence form. A blank text only moves the focus
 * to the capture field. The sentence leaves the field while it is sent and comes back when it is
 * not stored (the request fails, or the session ends first) unless new text was typed meanwhile.
 */
export async function parseText(text) {
  const raw = String(text ?? '');
  const sentence = raw.trim();
  if (!sentence) {
    captureField()?.focus();
    return;
  }
  state.capture = '';
  const field = captureField();
  if (field) field.value = '';
  await ingestQuiet({ text: sentence }, { notStored: () => putBack(raw) });
}

/**
 * Captures a sentence that does not come from the capture field (an accepted clipboard offer):
 * sent trimmed in the sentence form, leaving whatever the capture field holds alone. `notStored`
 * runs when the service did not take it. Resolves to true when it was stored.
 */
export async function captureSentence(text, { notStored = () => {} } = {}) {
  const sentence = String(text ?? '').trim();
  if (!sentence) return false;
  return ingestQuiet({ text: sentence }, { notStored });
}

/**
 * The file's contents as standard base64, without the data address's media type and marker.
 * Rejects when the file cannot be read.
 * Example: fileToBase64(new File(['hello'], 'a.png')) resolves to 'aGVsbG8='
 */
export function fileToBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const address = String(reader.result ?? '');
      const comma = address.indexOf(',');
      resolve(comma < 0 ? '' : address.slice(comma + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('file read failed'));
    reader.readAsDataURL(file);
  });
}

function isImage(file) {
  return typeof file?.type === 'string' && file.type.startsWith('image/');
}

/** The largest picture the service takes: 8 MiB. */
export const IMAGE_LIMIT = 8 * 1024 * 1024;

// Up to this many skipped files are named one by one; more are counted by reason.
const NAMED_SKIPS = 3;
// How much of a file name is shown.
const NAME_HEAD = 24;

function skipReason(file) {
  if (!isImage(file)) return '不是图片';
  if (typeof file.size === 'number' && file.size > IMAGE_LIMIT) return '超过 8 MB';
  return '';
}

function shortName(name) {
  const text = String(name ?? '') || '无名文件';
  return text.length > NAME_HEAD ? `${text.slice(0, NAME_HEAD)}…` : text;
}

/**
 * What a drop or a pick says about the files it left out, each `{ name, reason }`: up to three
 * named with their reasons, more counted by reason; '' for none.
 * Example: skippedText([{ name: 'notes.txt', reason: '不是图片' }]) === '跳过 1 个文件：notes.txt（不是图片）'
 */
export function skippedText(skips) {
  if (!skips.length) return '';
  let parts;
  if (skips.length <= NAMED_SKIPS) {
    parts = skips.map(({ name, reason }) => `${shortName(name)}（${reason}）`);
  } else {
    const byReason = new Map();
    for (const { reason } of skips) byReason.set(reason, (byReason.get(reason) ?? 0) + 1);
    parts = [...byReason].map(([reason, count]) => `${count} 个${reason}`);
  }
  return `跳过 ${skips.length} 个文件：${parts.join('、')}`;
}

/**
 * Sends the image files among `files` (a FileList, a list, or nothing) in one ingest, in their
 * order. Files that are not images, pictures over IMAGE_LIMIT and files that cannot be read are
 * left out, and the outcome beside the capture field names them with the reason. Files are read
 * one after another; while another write runs, the pictures wait for it in line.
 */
export async function parseFiles(files) {
  const list = Array.from(files ?? []);
  if (!list.length) return;
  const skips = [];
  const encoded = [];
  for (const file of list) {
    const reason = skipReason(file);
    if (reason) {
      skips.push({ name: file?.name, reason });
      continue;
    }
    try {
      encoded.push(await fileToBase64(file));
    } catch {
      skips.push({ name: file.name, reason: '读不出来' });
    }
  }
  const skipped = skippedText(skips);
  if (!encoded.length) {
    sayFailure(null, 'capture', `没有记入；${skipped}`);
    render();
    return;
  }
  await ingestQuiet({ images: encoded }, { skipped });
}

function onCaptureSubmit(event) {
  event.preventDefault();
  parseText(captureField()?.value ?? '');
}

function onFileChange(event, input) {
  const files = Array.from(input.files ?? []);
  // Lets the same file be picked again even when no rebuild redraws the input.
  input.value = '';
  parseFiles(files);
}

function onDrop(event) {
  event.preventDefault();
  parseFiles(event.dataTransfer?.files);
}

/** The workspace's capture bindings: the form, the file input, and drops on the main section. */
export const captureBindings = [
  ['#capture', 'submit', onCaptureSubmit],
  ['#file', 'change', onFileChange],
  ['.main', 'dragover', (event) => event.preventDefault()],
  ['.main', 'drop', onDrop],
];
