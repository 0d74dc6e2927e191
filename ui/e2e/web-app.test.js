// The web app: the real vetrio-service serves the page at "/" on its own origin, as a phone's
// browser opens it. Signing in there leaves no token a script can read (the session is an
// HttpOnly cookie), the session outlives a reload, sign-out clears it, and the page makes no
// request that its content security policy refuses.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from './harness.mjs';
import { startServiceProgram } from './real-service.mjs';

const PHONE = { width: 390, height: 844 };
const PICTURE = readFileSync(new URL('./fixtures/wide-400x200.jpg', import.meta.url));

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

/**
 * A fresh phone-sized profile on the service's "/", with what it saw: `sent` (every request the
 * page made: method, path, its Authorization header), `consoleErrors` and `violations` (the
 * content security policy's reports).
 */
async function openWebApp() {
  const context = await browser.newContext({ viewport: PHONE });
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const page = await context.newPage();
  const seen = { sent: [], consoleErrors: [] };
  page.on('request', (request) => {
    const url = new URL(request.url());
    seen.sent.push({ method: request.method(), path: url.pathname, origin: url.origin, authorization: request.headers().authorization });
  });
  page.on('console', (message) => {
    if (message.type() === 'error') seen.consoleErrors.push(message.text());
  });
  await page.goto(`${origin}/`);
  await page.waitForSelector('#login-form');
  return { context, page, seen };
}

async function register(page) {
  accounts += 1;
  const username = `amy${accounts}`;
  await page.fill('input[name="displayName"]', '艾米');
  await page.fill('input[name="username"]', username);
  await page.fill('input[name="password"]', 'secret1');
  await page.click('#register');
  await page.waitForSelector('[data-menu="logout"]', { state: 'attached' });
  return username;
}

const waitStatus = (page, text) => page.waitForFunction((t) => document.querySelector('.status')?.textContent === t, text);

async function capture(page, text) {
  await page.fill('#capture-text', text);
  await page.press('#capture-text', 'Enter');
  await waitStatus(page, '已记入 1 条');
}

const listText = (page) => page.evaluate(() => document.querySelector('.list')?.textContent ?? '');

async function signOut(page) {
  await page.click('#more');
  await page.click('[data-menu="logout"]');
  await page.waitForSelector('#login-form');
}

describe('the web app on the service\'s own origin', () => {
  it('signs in, captures, stays signed in across a reload, and holds no token a script can read', async () => {
    const { context, page, seen } = await openWebApp();
    // The address is the page's origin: no field for it, and no desktop update check.
    assert.equal(await page.$('input[name="server"]'), null);
    assert.equal(await page.$('#check-update'), null);

    await register(page);
    await capture(page, '周五前交季度报告');
    assert.match(await listText(page), /交季度报告/);

    await page.reload();
    await page.waitForSelector('[data-menu="logout"]', { state: 'attached' });
    await page.waitForFunction(() => /交季度报告/.test(document.querySelector('.list')?.textContent ?? ''));

    const [cookie, ...others] = await context.cookies();
    assert.deepEqual(others, []);
    assert.equal(cookie.name, 'vetrio_session');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(cookie.path, '/api/');
    assert.equal(await page.evaluate(() => document.cookie), '');
    const stored = await page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
    for (const [key, value] of Object.entries(stored)) assert.ok(!value.includes(cookie.value), `${key} holds the token`);
    assert.equal(stored['vetrio.token'] ?? '', '');
    assert.equal(stored['vetrio.server'], origin);
    // Nor in any IndexedDB store (the offline queue's), read record by record.
    const indexed = await page.evaluate(async () => {
      const texts = [];
      for (const { name } of await indexedDB.databases()) {
        const db = await new Promise((done, fail) => {
          const open = indexedDB.open(name);
          open.onsuccess = () => done(open.result);
          open.onerror = () => fail(open.error);
        });
        for (const store of db.objectStoreNames) {
          const records = await new Promise((done) => {
            const all = db.transaction(store).objectStore(store).getAll();
            all.onsuccess = () => done(all.result);
          });
          texts.push(`${name}/${store}:${JSON.stringify(records)}`);
        }
        db.close();
      }
      return texts;
    });
    for (const text of indexed) assert.ok(!text.includes(cookie.value), `${text.slice(0, 40)} holds the token`);
    // Every request went to the page's own origin, none with a bearer token.
    assert.ok(seen.sent.some((r) => r.path === '/api/todos'));
    for (const request of seen.sent) {
      assert.equal(request.origin, origin, request.path);
      assert.equal(request.authorization, undefined, request.path);
    }

    await signOut(page);
    assert.deepEqual(await context.cookies(), []);
    await page.reload();
    await page.waitForSelector('#login-form');
    await context.close();
  });

  it('makes no request that its content security policy refuses', async () => {
    const { context, page, seen } = await openWebApp();
    await page.click('#probe');
    await page.waitForFunction(() => document.querySelector('.health')?.textContent !== '尚未探活');
    await register(page);
    await capture(page, '明天下午三点给王总回电话');
    // A picture: its thumbnail is shown from a blob: address.
    await page.setInputFiles('#file', { name: 'photo.jpg', mimeType: 'image/jpeg', buffer: PICTURE });
    await waitStatus(page, '已记入 1 条');
    await page.waitForFunction(() => [...document.querySelectorAll('img.thumb')].some((img) => img.src.startsWith('blob:') && img.complete));
    await page.click('#more');
    await page.click('[data-menu="account"]');
    await page.waitForSelector('#save-account');
    await page.reload();
    await page.waitForSelector('[data-menu="logout"]', { state: 'attached' });
    await signOut(page);

    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(seen.consoleErrors.filter((text) => /Content Security Policy|Refused to/i.test(text)), []);
    await context.close();
  });
});
