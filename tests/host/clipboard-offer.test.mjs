// The clipboard offer in the real host: text that another program puts on the X clipboard is
// offered in the banner when the window gains the focus, and "记下" sends it to the service. Also a
// sentence typed into the capture field and an item changed in the review editor, in the real
// window against the fake service.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { after, before, describe, it } from 'node:test';

import { startFakeService } from '../../ui/e2e/fake-service.mjs';
import { executeScript, findWindow, register, start, stop, waitFor, xdotool } from './driver.mjs';
import { ownClipboard } from './xclip.mjs';

const page = (host, script, args) => executeScript(host, script, args);
const bannerText = (host) => page(host, 'const b = document.getElementById("clip-parse"); return b ? b.closest(".card").querySelector("span").textContent : null');
const statusText = (host) => page(host, 'return document.querySelector(".status")?.textContent ?? null');

describe('capture in the real window', () => {
  let service;
  let host;
  let window;
  let other;
  let otherWindow;
  let clipboard;

  before(async () => {
    service = await startFakeService({ port: 0 });
    host = await start();
    window = await findWindow('理迅');
    // Another program's window, to take the focus away from ours the way a user switches.
    other = spawn('xmessage', ['-geometry', '+1200+40', '另一个程序'], { stdio: 'ignore' });
    otherWindow = await findWindow('xmessage');
  });
  after(async () => {
    await clipboard?.taken();
    other?.kill();
    if (host) await stop(host);
    await service?.close();
  });

  // Waits until the element matching `selector` holds `value`.
  function fieldHolds(selector, value) {
    return waitFor(async () => (await page(host, 'return document.querySelector(arguments[0])?.value', [selector])) === value,
      { what: `${selector} to hold ${value}` });
  }

  // Focus goes to the other program and comes back to our window.
  async function switchBack() {
    await xdotool('windowfocus', '--sync', otherWindow);
    await waitFor(async () => !(await page(host, 'return document.hasFocus()')), { what: 'the window to lose the focus' });
    await xdotool('windowfocus', '--sync', window);
    await waitFor(() => page(host, 'return document.hasFocus()'), { what: 'the window to get the focus back' });
  }

  async function waitStatus(text) {
    await waitFor(async () => (await statusText(host)) === text, { what: `the status "${text}"` });
  }

  it('registers through the sign-in form', async () => {
    // The loopback address counts as local: it serves for this run, as typed.
    await register(host, service.url, 'amy');
  });

  it('offers text put on the X clipboard when the window gains the focus; 记下 sends it', async () => {
    clipboard = await ownClipboard(Buffer.from('\n  明天上午十点给王总回电话 \n', 'utf8'));
    await switchBack();
    await waitFor(() => bannerText(host), { what: 'the clipboard banner' });
    assert.equal(await bannerText(host), '剪贴板：明天上午十点给王总回电话');

    await page(host, 'document.getElementById("clip-parse").click(); return true');
    await waitStatus('已记入 1 条');
    const ingest = service.requests.filter((r) => r.method === 'POST' && r.path === '/api/ingest');
    assert.deepEqual(ingest.map((r) => JSON.parse(r.body)), [{ text: '明天上午十点给王总回电话' }]);
    assert.match(ingest[0].headers.authorization, /^Bearer .+/);
    assert.deepEqual(await page(host, 'return [...document.querySelectorAll(".list article h3")].map((h) => h.textContent)'), ['明天上午十点给王总回电话']);
    assert.equal(await bannerText(host), null);

    // Accepted once, the same text is not offered again at the next switch.
    await switchBack();
    assert.equal(await bannerText(host), null);
    // Remembered only as the SHA-256 of its signature (computed without Web Crypto on the app's
    // own scheme, which the web view does not count as a secure context).
    const signature = createHash('sha256').update('12:明天上午十点给王总回电话').digest('hex');
    assert.equal(await page(host, 'return localStorage.getItem("vetrio.clip")'), `sha256:${signature}`);
  });

  it('sends a sentence typed into the capture field', async () => {
    await page(host, 'document.getElementById("capture-text").focus(); return true');
    await xdotool('type', '--delay', '20', 'buy milk; call Bob');
    await fieldHolds('#capture-text', 'buy milk; call Bob');
    await xdotool('key', 'Return');
    await waitStatus('已记入 2 条');
    const last = service.requests.filter((r) => r.path === '/api/ingest').at(-1);
    assert.deepEqual(JSON.parse(last.body), { text: 'buy milk; call Bob' });
    assert.equal(await page(host, 'return document.getElementById("capture-text").value'), '');
  });

  it('changes an item in the review editor', async () => {
    await page(host, `
      const card = [...document.querySelectorAll('article.todo')].find((a) => a.querySelector('h3').textContent === 'call Bob');
      card.querySelector('h3').click();
      return true`);
    await page(host, 'document.querySelector("article.todo [data-edit]").click(); return true');
    await waitFor(() => page(host, 'return !!document.querySelector(".review")'), { what: 'the review editor' });
    await page(host, 'const area = document.querySelector("[data-field=content]"); area.focus(); area.select(); return true');
    await xdotool('type', '--delay', '20', 'call Bob at 5');
    // Typed keys reach the page after xdotool returns; save only what the field holds.
    await fieldHolds('[data-field=content]', 'call Bob at 5');
    await page(host, 'document.querySelector("[data-seg=necessity][data-value=must]").click(); return true');
    await page(host, 'document.getElementById("save-parsed").click(); return true');
    await waitStatus('已保存修改');
    const patch = service.requests.filter((r) => r.method === 'PATCH').map((r) => JSON.parse(r.body));
    assert.equal(patch.length, 1);
    assert.equal(patch[0].content, 'call Bob at 5');
    assert.equal(patch[0].necessity, 'must');
    assert.ok(await page(host, 'return [...document.querySelectorAll("article.todo.must h3")].some((h) => h.textContent === "call Bob at 5")'));
  });
});
