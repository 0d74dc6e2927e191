// What another app shares with the web app (the manifest's share target: a multipart form with
// the fields title, text, url and images) as one capture. Used by the service worker (sw.js).

// The largest picture the service takes, and how many one capture holds (as capture.js and the
// service's ingest have them).
export const IMAGE_LIMIT = 8 * 1024 * 1024;
export const IMAGES_AT_MOST = 20;

function base64Of(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

/**
 * The capture a share makes: the title, the text and the address, each once, in one sentence
 * (an address already in the text is not repeated), and the pictures among the files (other files
 * and pictures over the service's limit are left out).
 */
export async function captureOfShare(form) {
  const parts = [];
  for (const name of ['title', 'text', 'url']) {
    const value = String(form.get(name) ?? '').trim();
    if (value && !parts.some((part) => part.includes(value))) parts.push(value);
  }
  const images = [];
  for (const file of form.getAll('images')) {
    if (typeof file === 'string' || !String(file.type).startsWith('image/') || file.size > IMAGE_LIMIT) continue;
    if (images.length < IMAGES_AT_MOST) images.push(base64Of(await file.arrayBuffer()));
  }
  return { text: parts.join(' '), images };
}

