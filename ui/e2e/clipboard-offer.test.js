// Browser stories of the clipboard offer: offered when the window gains the focus, passed over,
// remembered, blocked by a pending offer, accepted (also while another write runs), in Chromium
// with the fake host bridge's clipboard and the fake service.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, beforeEach, describe, it } from 'node:test';
import { clipSignature } from '../src/clipboard-text.js';
import { itFake, startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});
beforeEach(() => {
  h.service.reset();
});

async function signedIn(todos = [], options = {}) {
  const { page } = await h.signedIn({ todos, ...options });
  await page.waitForSelector('#capture');
  await page.waitForFunction(() => document.querySelector('.list article, .list .empty'));
  return page;
}

const BANNER = '.card.undo:has(#clip-parse)';
const setClipboard = (page, text) => page.evaluate((t) => {
  window.__vetrioHostFake.clipboard = t;
}, text);
const reads = async (page) => (await h.hostCalls(page)).filter((c) => c.command === 'read_clipboard').length;
const bannerText = async (page) => (await page.$(BANNER)) && page.textContent(`${BANNER} > span:first-child`);
const ingests = () => h.service.requests.filter((r) => r.method === 'POST' && r.path === '/api/ingest').map((r) => JSON.parse(r.body));
const waitStatus = (page, text) => page.waitForFunction((t) => document.querySelector('.status')?.textContent === t, text);

/** The window gains the focus; resolves once the offer it started has read the clipboard. */
async function focusWindow(page) {
  const before = await reads(page);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await h.waitFor(async () => (await reads(page)) > before, { message: 'the clipboard was not read' });
  await page.waitForTimeout(50); // the read's answer and the rebuild
}

// How "vetrio.clip" remembers a text: the SHA-256 of its signature.
const remembered = (text) => `sha256:${createHash('sha256').update(clipSignature(text)).digest('hex')}`;

describe('the clipboard offer', () => {
  it('offers a copied text when the window gains the focus; passed over, it is remembered', async () => {
    const page = await signedIn();
    assert.equal(await reads(page), 1, 'the load looked once');
    await setClipboard(page, '\n\n  明天上午十点给王总回电话  \n');
    await focusWindow(page);
    assert.equal(await bannerText(page), '剪贴板：明天上午十点给王总回电话');
    assert.deepEqual(
      await page.$$eval(`${BANNER} .row button`, (bs) => bs.map((b) => [b.id, b.className, b.textContent])),
      [['clip-parse', 'btn', '记下'], ['clip-ignore', 'text-btn', '忽略']],
    );
    await page.click('#clip-ignore');
    assert.equal(await page.$(BANNER), null);
    // Remembered as a digest only: the text itself never reaches the store.
    const stored = await h.waitForStorage(page, (s) => s['vetrio.clip']);
    assert.equal(stored['vetrio.clip'], remembered('明天上午十点给王总回电话'));
    for (const value of Object.values(stored)) assert.ok(!value.includes('王总'));
    await focusWindow(page);
    assert.equal(await page.$(BANNER), null);
  });

  it('A passed over, B passed over, then A is offered again', async () => {
    const page = await signedIn();
    for (const text of ['文本甲：周报', '文本乙：月报']) {
      await setClipboard(page, text);
      await focusWindow(page);
      assert.equal(await bannerText(page), `剪贴板：${text}`);
      await page.click('#clip-ignore');
    }
    await setClipboard(page, '文本甲：周报');
    await focusWindow(page);
    assert.equal(await bannerText(page), '剪贴板：文本甲：周报');
  });

  it('does not offer an item\'s content and remembers it', async () => {
    const page = await signedIn([{ content: '给花浇水' }]);
    await setClipboard(page, ' 给花浇水 ');
    await focusWindow(page);
    assert.equal(await page.$(BANNER), null);
    assert.equal((await h.waitForStorage(page, (s) => s['vetrio.clip']))['vetrio.clip'], remembered('给花浇水'));
  });

  it('offers nothing too short, and reads a text of 4001 units again at every focus', async () => {
    const page = await signedIn();
    for (const text of ['abc', '字', 'x'.repeat(4001)]) {
      await setClipboard(page, text);
      await focusWindow(page);
      assert.equal(await page.$(BANNER), null, text.slice(0, 8));
    }
    await focusWindow(page);
    assert.equal((await h.storage(page))['vetrio.clip'], undefined);
    await setClipboard(page, 'y'.repeat(4000));
    await focusWindow(page);
    assert.equal(await bannerText(page), `剪贴板：${'y'.repeat(80)}`);
  });

  it('a pending offer keeps a newer text from being offered, and the banner is only on the list', async () => {
    const page = await signedIn();
    await setClipboard(page, '先复制的一段');
    await focusWindow(page);
    await setClipboard(page, '后复制的一段');
    const before = await reads(page);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForTimeout(100);
    assert.equal(await reads(page), before, 'no read while an offer is pending');
    assert.equal(await bannerText(page), '剪贴板：先复制的一段');

    await page.click('#more');
    await page.click('[data-menu="new"]');
    await page.waitForSelector('.review');
    assert.equal(await page.$(BANNER), null);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#capture');
    assert.equal(await bannerText(page), '剪贴板：先复制的一段');
  });

  itFake('记下 sends the text on its own, keeps the capture field\'s draft, and the text is not offered again', async () => {
    const page = await signedIn();
    await page.fill('#capture-text', '写了一半');
    await setClipboard(page, '  周三下午两点牙医复诊\n');
    await focusWindow(page);
    h.service.control({ path: '/api/ingest', delayMs: 300, once: true });
    await page.click('#clip-parse');
    // The banner stays until the reload redraws the view.
    assert.ok(await page.$(BANNER));
    await waitStatus(page, '已记入 1 条');
    assert.equal(await page.$(BANNER), null);
    assert.deepEqual(ingests(), [{ text: '周三下午两点牙医复诊' }]);
    assert.equal(await page.$eval('#capture-text', (i) => i.value), '写了一半');
    assert.deepEqual(await page.$$eval('.list article h3', (hs) => hs.map((x) => x.textContent)), ['周三下午两点牙医复诊']);
    await focusWindow(page);
    assert.equal(await page.$(BANNER), null);
  });

  itFake('记下 while a deletion runs sends the text once the deletion has ended', async () => {
    const page = await signedIn([{ content: '旧事' }]);
    await setClipboard(page, '周末带猫打疫苗');
    await focusWindow(page);
    h.service.control({ method: 'DELETE', pathPrefix: '/api/todos/', delayMs: 600, once: true });
    await page.click('article.todo [data-delete]');
    await h.waitFor(() => h.service.requests.some((r) => r.method === 'DELETE'));
    await page.click('#clip-parse');
    assert.deepEqual(ingests(), []);
    await waitStatus(page, '已记入 1 条');
    assert.deepEqual(ingests(), [{ text: '周末带猫打疫苗' }]);
    assert.equal(await page.$(BANNER), null);
  });

  itFake('an accepted text whose ingest fails is offered again, and the draft stays', async () => {
    const page = await signedIn();
    await page.fill('#capture-text', '写了一半');
    await setClipboard(page, '交水电费');
    await focusWindow(page);
    h.service.control({ path: '/api/ingest', status: 500, body: { error: '模型没有配置' }, once: true });
    await page.click('#clip-parse');
    await waitStatus(page, '模型没有配置');
    assert.equal(await page.$eval('#capture-text', (i) => i.value), '写了一半');
    assert.equal(await bannerText(page), '剪贴板：交水电费');
    await page.click('#clip-parse');
    await waitStatus(page, '已记入 1 条');
    assert.deepEqual(ingests(), [{ text: '交水电费' }, { text: '交水电费' }]);
  });

  it('a text pasted into the capture field is not offered back at the next focus', async () => {
    const page = await signedIn();
    const text = '周四下午三点和李雷开会';
    await setClipboard(page, text);
    await page.focus('#capture-text');
    await page.evaluate((pasted) => {
      const data = new DataTransfer();
      data.setData('text/plain', pasted);
      document.getElementById('capture-text').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
    await h.waitForStorage(page, (s) => s['vetrio.clip']);
    await focusWindow(page);
    assert.equal(await page.$(BANNER), null);
  });

  it('without the host bridge the web view\'s own clipboard read is used', async () => {
    const page = await signedIn([], { bridge: false });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(h.appUrl).origin });
    await page.evaluate(() => navigator.clipboard.writeText('浏览器剪贴板里的一句'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector(BANNER);
    assert.equal(await bannerText(page), '剪贴板：浏览器剪贴板里的一句');
  });
});
