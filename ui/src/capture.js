// Quick capture: a sentence from the capture form, or images picked in the file input or dropped
// on the main section, sent to the ingest endpoint; the answer's count becomes the status line.

import { api, isStale } from './api.js';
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

/**
 * Sends `payload` ({ text } or { images }) to the ingest endpoint. While another write holds
 * `state.busy` it waits in line (saying so in the status line) and goes out when the writes
 * before it have ended, in order. On success: the list view without editor entries,
 * "已记入 {count} 条", and the reload. A failure ends as the status line. Never rejects.
 * `notStored`, when given, runs when the service did not take the payload (refused, or the
 * session ended while it waited), before any rebuild.
 * Resolves to true when the service took the payload (even if the reload then failed).
 */
export async function ingestQuiet(payload, { notStored = () => {} } = {}) {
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
  try {
    const answer = await api('/api/ingest', { method: 'POST', body: JSON.stringify(payload) });
    stored = true;
    state.view = 'list';
    state.editingId = null;
    state.parsed = [];
    state.status = `已记入 ${answer.count || 0} 条`;
    await loadTodos();
  } catch (error) {
    if (isStale(error)) return stored; // the session that sent it has ended: nothing to show
    if (!stored) notStored();
    state.status = error.message;
    render();
  } finally {
    release();
  }
  return stored;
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

/**
 * Sends the image files among `files` (a FileList, a list, or nothing) in one ingest, in their
 * order; other files are skipped. Files are read one after another; while another write runs,
 * the pictures wait for it in line. Nothing happens when no image is left or when any image
 * cannot be read.
 */
export async function parseFiles(files) {
  const images = Array.from(files ?? []).filter(isImage);
  const encoded = [];
  try {
    for (const file of images) encoded.push(await fileToBase64(file));
  } catch {
    return; // one unreadable file ends the whole import, silently
  }
  if (!encoded.length) return;
  await ingestQuiet({ images: encoded });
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
