// The web app on a phone: the real vetrio-service serves the page at "/", opened in Chromium with
// a phone's screen (390x844 and 360x740, touch, a mobile viewport). It is used with one thumb:
// capture at the bottom, swipes on the cards, the editor and the account view; nothing is wider
// than the screen. Its service worker starts it without the service; captures made offline wait
// in IndexedDB and go out once, in order, when it is back, also when an answer was lost on the
// way; what another app shares (the manifest's share target) becomes a capture; and Chromium
// finds it installable.

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from './harness.mjs';
import { startServiceProgram } from './real-service.mjs';

const PHONES = [
  { name: '390x844', viewport: { width: 390, height: 844 } },
  { name: '360x740', viewport: { width: 360, height: 740 } },
];
const PICTURE = readFileSync(new URL('./fixtures/wide-400x200.jpg', import.meta.url));
const KEPT = '连不上服务：这句已存在本机，服务回来后自动发送';

let service;
let browser;
let origin;
before(async () => {
  service = await startServiceProgram();
  origin = `http://127.0.0.1:${service.port}`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

let accounts = 0;

/** A fresh phone profile (touch, mobile viewport) on the service's "/", at its sign-in view. */
async function openPhone(phone = PHONES[0], options = {}) {
  const context = await browser.newContext({
    viewport: phone.viewport, deviceScaleFactor: 3, isMobile: true, hasTouch: true, ...options,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${origin}/`);
  await page.waitForSelector('#login-form');
  return { context, page, errors };
}

async function register(page) {
  accounts += 1;
  const username = `pho${accounts}`;
  await page.fill('input[name="displayName"]', '艾米');
  await page.fill('input[name="username"]', username);
  await page.fill('input[name="password"]', 'secret1');
  await page.tap('#register');
  await page.waitForSelector('[data-menu="logout"]', { state: 'attached' });
  return username;
}

const waitStatus = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('.status')].some((p) => p.textContent === t), text);

async function capture(page, text, told = '已记入 1 条') {
  await page.evaluate(() => {
    for (const status of document.querySelectorAll('.status')) status.textContent = '';
  });
  await page.fill('#capture-text', text);
  await page.press('#capture-text', 'Enter');
  await waitStatus(page, told);
  await page.waitForSelector('#capture-text');
}

/** The account's items as the service has them, asked from the page (its cookie session). */
function serviceTodos(page) {
  return page.evaluate(async () => (await (await fetch('/api/todos')).json()).todos);
}

/** Waits until the account's items on the service satisfy `test`. */
async function serviceHas(page, test, timeout = 10_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const todos = await serviceTodos(page);
    if (test(todos)) return todos;
    if (Date.now() > deadline) throw new Error(`the service never had it: ${JSON.stringify(todos)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const cardOf = (page, content) => page.locator('.todo', { has: page.locator('h3', { hasText: content }) });

/** Elements that reach past the screen's sides (outside blocks that scroll sideways themselves). */
function overflowing(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out = [];
    if (document.scrollingElement.scrollWidth > width) out.push(`the page: ${document.scrollingElement.scrollWidth}`);
    for (const element of document.querySelectorAll('#app *')) {
      if (element.closest('.filters') && !element.matches('.filters')) continue; // the chip row scrolls itself
      const box = element.getBoundingClientRect();
      if (!box.width || !box.height) continue;
      if (box.left < -0.5 || box.right > width + 0.5) out.push(`${element.tagName}.${element.className} ${box.left}..${box.right}`);
    }
    return out;
  });
}

/** Buttons, boxes and fields under 44 px in either direction, among those drawn. */
function smallTargets(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].filter((element) => {
    const box = element.getBoundingClientRect();
    return box.width && box.height && (box.width < 44 || box.height < 44);
  }).map((element) => `${element.tagName}#${element.id}.${element.className} ${element.getBoundingClientRect().width}x${element.getBoundingClientRect().height}`), selector);
}

/** True when the element is wholly on the screen, without scrolling. */
function onScreen(page, selector) {
  return page.evaluate((sel) => {
    const box = document.querySelector(sel)?.getBoundingClientRect();
    return Boolean(box) && box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth;
  }, selector);
}

/** A finger drawn across the element `locator`, by `dx` pixels from its middle. */
async function swipe(page, locator, dx) {
  const box = await locator.boundingBox();
  const y = box.y + box.height / 2;
  const x = box.x + box.width / 2;
  const cdp = await page.context().newCDPSession(page);
  const point = (px) => [{ x: px, y, id: 1, radiusX: 4, radiusY: 4, force: 1 }];
  // Stamped as a finger moves: 320 ms across, then held still for 200 ms before it lifts, so
  // the browser sees no fling (a tap that stops a fling is no click).
  const start = Date.now() / 1000;
  const at = (ms) => start + ms / 1000;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point(x), timestamp: at(0) });
  for (let step = 1; step <= 8; step += 1) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(x + (dx * step) / 8), timestamp: at(40 * step) });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(x + dx), timestamp: at(520) });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [], timestamp: at(530) });
  await cdp.detach();
}

/** Waits until the service worker controls the page (it takes the page over when it starts). */
async function workerInControl(page) {
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((done) => navigator.serviceWorker.addEventListener('controllerchange', done, { once: true }));
    }
  });
}

describe('the web app on a phone', () => {
  for (const phone of PHONES) {
    it(`at ${phone.name}: captures at the bottom, swipes, edits, shows the account, never wider than the screen`, async () => {
      const { context, page, errors } = await openPhone(phone);
      assert.deepEqual(await overflowing(page), [], 'the sign-in view');
      await register(page);
      await capture(page, '明天下午三点给王总回电话');
      await capture(page, '周五前交季度报告');
      await capture(page, '买牛奶');

      // The capture field is at the bottom of the screen, the filters one row of chips with counts.
      const field = await page.locator('#capture-text').boundingBox();
      assert.ok(field.y + field.height > phone.viewport.height - 80, `capture field at ${field.y}`);
      const chips = await page.$$eval('.filters .nav', (all) => all.map((chip) => {
        const box = chip.getBoundingClientRect();
        return { top: box.top, text: chip.textContent };
      }));
      assert.equal(chips.length, 5);
      assert.equal(new Set(chips.map((chip) => chip.top)).size, 1, 'one row');
      assert.equal(chips[0].text, '待办3');
      assert.deepEqual(await overflowing(page), [], 'the list');
      assert.deepEqual(await smallTargets(page, '.todo input[data-done], .todo [data-delete], .filters .nav, #capture button, #more'), []);

      // Right: completed; left: deleted, and the undo brings it back.
      await swipe(page, cardOf(page, '买牛奶'), 200);
      await page.waitForFunction(() => ![...document.querySelectorAll('.todo h3')].some((h) => h.textContent === '买牛奶'));
      await serviceHas(page, (todos) => todos.find((todo) => todo.content.includes('买牛奶'))?.completedAt);
      await swipe(page, cardOf(page, '季度报告'), -200);
      await page.waitForSelector('#undo');
      await serviceHas(page, (todos) => todos.length === 2);
      assert.ok(await onScreen(page, '#undo'), 'the undo within reach');
      await page.tap('#undo');
      await page.waitForFunction(() => [...document.querySelectorAll('.todo h3')].some((h) => /季度报告/.test(h.textContent)));
      await serviceHas(page, (todos) => todos.length === 3);
      // A short move is no swipe: the card slides back and nothing changes.
      await swipe(page, cardOf(page, '季度报告'), -30);
      assert.equal(await page.locator('#undo').count(), 0);

      // The editor: opened from the card, its save button on the screen at the bottom.
      await cardOf(page, '季度报告').locator('h3').tap();
      await page.tap('.todo.open [data-edit]');
      await page.waitForSelector('#save-parsed');
      assert.ok(await onScreen(page, '#save-parsed'), 'save within reach');
      assert.deepEqual(await overflowing(page), [], 'the editor');
      assert.deepEqual(await smallTargets(page, '.review button, .review input, .review textarea'), []);
      await page.fill('.item-edit [data-field="location"]', '公司');
      await page.tap('#save-parsed');
      await page.waitForSelector('#capture-text');
      await page.waitForFunction(() => /公司/.test(document.querySelector('.list').textContent));

      // The account view from the menu; back within reach, nothing wider than the screen.
      await page.tap('#more');
      await page.tap('[data-menu="account"]');
      await page.waitForSelector('#save-account');
      assert.ok(await onScreen(page, '#back'), 'back within reach');
      assert.deepEqual(await overflowing(page), [], 'the account view');
      assert.deepEqual(await smallTargets(page, '.review button:not([disabled]), .review input'), []);
      await page.tap('#back');
      await page.waitForSelector('#capture-text');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it('a capture made offline waits in IndexedDB, survives an offline start, and is sent once when back', async () => {
    const { context, page } = await openPhone();
    await register(page);
    await workerInControl(page);
    await capture(page, '先记一条');

    await context.setOffline(true);
    await capture(page, '离线时记下的第一句', KEPT);
    await capture(page, '离线时记下的第二句', KEPT);
    await page.waitForFunction(() => document.querySelector('.pending')?.textContent === '2 条待发送');
    assert.equal(await page.evaluate(() => localStorage.getItem('vetrio.queue')), null, 'the web app keeps them in IndexedDB');
    // Started again without the service: the worker's copy of the page, the two still waiting.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('.pending')?.textContent === '2 条待发送');

    await context.setOffline(false);
    await waitStatus(page, '待发送的 2 句已发出，记入 2 条');
    await page.waitForFunction(() => !document.querySelector('.pending'));
    const todos = await serviceTodos(page);
    const texts = todos.map((todo) => todo.sourceText).sort();
    assert.deepEqual(texts, ['先记一条', '离线时记下的第一句', '离线时记下的第二句'].sort(), 'each once');
    // Created in the order they were captured.
    const made = (text) => todos.find((todo) => todo.sourceText === text).createdAt;
    assert.ok(made('离线时记下的第一句') <= made('离线时记下的第二句'));
    await context.close();
  });

  it('a capture whose answer was lost on the way is not sent a second time', async () => {
    // Without the worker, so that the page's own requests can be cut.
    const { context, page } = await openPhone(PHONES[1], { serviceWorkers: 'block' });
    await register(page);
    await page.route('**/api/ingest', async (route) => {
      await route.fetch(); // the service takes it …
      await route.abort('connectionreset'); // … and the answer never comes
    });
    await capture(page, '答复丢了的一句', KEPT);
    // What waits goes out as soon as the service answers again, which the page's own event
    // stream (its change event for the stored sentence) may bring about before the probe does:
    // either way the sentence is looked for on the service before it would be sent again.
    await page.unroute('**/api/ingest');
    await page.tap('#probe');
    await page.waitForFunction(() => !document.querySelector('.pending'));
    const same = (await serviceTodos(page)).filter((todo) => todo.sourceText === '答复丢了的一句');
    assert.equal(same.length, 1);
    await context.close();
  });

  it('what another app shares (text, address and a picture) becomes a capture, also before signing in', async () => {
    const { context, page } = await openPhone();
    const username = await register(page);
    await workerInControl(page);

    // The share as Chromium posts it to the manifest's action: a multipart form, here sent by
    // the page itself, which the worker takes.
    const share = async (fields, withPicture) => {
      await page.evaluate(({ fields: values, picture }) => {
        const form = document.createElement('form');
        form.method = 'post';
        form.enctype = 'multipart/form-data';
        form.action = '/share-target';
        for (const [name, value] of Object.entries(values)) {
          const input = document.createElement('input');
          input.name = name;
          input.value = value;
          form.append(input);
        }
        if (picture) {
          const input = document.createElement('input');
          input.type = 'file';
          input.name = 'images';
          const files = new DataTransfer();
          const bytes = Uint8Array.from(atob(picture), (c) => c.charCodeAt(0));
          files.items.add(new File([bytes], 'photo.jpg', { type: 'image/jpeg' }));
          files.items.add(new File(['not a picture'], 'notes.txt', { type: 'text/plain' }));
          input.files = files.files;
          form.append(input);
        }
        document.body.append(form);
        form.submit();
      }, { fields, picture: withPicture ? PICTURE.toString('base64') : null });
      await page.waitForURL(`${origin}/`); // opened at /?shared=1, the mark then dropped
    };

    await share({ title: '装修报价', text: '看看这家的报价', url: 'https://example.com/quote' }, true);
    await page.waitForFunction(() => document.querySelector('.list')?.textContent.includes('看看这家的报价'));
    let todos = await serviceTodos(page);
    const shared = todos.filter((todo) => String(todo.sourceText).includes('看看这家的报价'));
    assert.deepEqual(shared.map((todo) => todo.sourceText), ['装修报价 看看这家的报价 https://example.com/quote']);
    // The picture came with it (an item of its own, as a capture's pictures make); the text file did not.
    const pictured = todos.filter((todo) => todo.imageUrls?.length);
    assert.deepEqual(pictured.map((todo) => todo.imageUrls.length), [1]);
    assert.equal(pictured[0].createdAt, shared[0].createdAt, 'in the same capture');

    // Signed out: the share waits on the phone until the account signs in.
    await page.tap('#more');
    await page.tap('[data-menu="logout"]');
    await page.waitForSelector('#login-form');
    await share({ text: '登录前分享的一句' }, false);
    await waitStatus(page, '收到分享：已存在本机，登录后发送');
    await page.fill('input[name="username"]', username);
    await page.fill('input[name="password"]', 'secret1');
    await page.press('input[name="password"]', 'Enter');
    await page.waitForFunction(() => document.querySelector('.list')?.textContent.includes('登录前分享的一句'));
    todos = await serviceTodos(page);
    assert.equal(todos.filter((todo) => todo.sourceText === '登录前分享的一句').length, 1);
    await context.close();
  });

  it('is installable: Chromium finds no installability error', async () => {
    // A profile on disk: Chromium installs nothing from an incognito one.
    const profile = mkdtempSync(join(tmpdir(), 'vetrio-phone-profile-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS,
      viewport: PHONES[0].viewport, isMobile: true, hasTouch: true,
    });
    after(() => rmSync(profile, { recursive: true, force: true }));
    const page = context.pages()[0] ?? await context.newPage();
    await page.goto(`${origin}/`);
    await page.waitForSelector('#login-form');
    await workerInControl(page);
    const cdp = await context.newCDPSession(page);
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    const { url, errors } = await cdp.send('Page.getAppManifest');
    assert.equal(url, `${origin}/manifest.webmanifest`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
