// Two accounts one after the other on one client, in Chromium against the fake service: nothing of
// the first account's session (its answers, its 401s, its drafts) reaches the second one.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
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

const LOGOUT = '[data-menu="logout"]';
const titles = (page) => page.$$eval('.list article h3', (hs) => hs.map((x) => x.textContent));

async function signIn(page, username) {
  await h.fillLogin(page, { server: h.serviceUrl, username, password: 'secret1' });
  await page.click('button[type="submit"]');
  await page.waitForSelector(LOGOUT, { state: 'attached' });
  await page.waitForSelector('.list article, .list .empty');
}

async function signOut(page) {
  await page.click('#more');
  await page.click(LOGOUT);
  await page.waitForSelector('#login-form');
}

describe('two accounts one after the other', () => {
  itFake('after a 401 ends A\'s session in A\'s editor, B lands in the list, not in A\'s draft', async () => {
    await h.service.seed({ username: 'bob', todos: [{ content: 'B 的待办' }] });
    const { page } = await h.signedIn({ username: 'amy', todos: [{ content: 'A 的待办' }] });
    await page.waitForSelector('.list article');
    await page.fill('#capture-text', 'A 还没写完');
    await page.click('article.todo h3');
    await page.click('article.todo [data-edit]');
    await page.fill('[data-field="note"]', 'A 的备注');
    h.service.control({ method: 'PATCH', pathPrefix: '/api/todos/', status: 401, body: { error: '登录已过期，请重新登录' }, once: true });
    await page.click('#save-parsed');
    await page.waitForSelector('#login-form');
    assert.equal(await page.textContent('.status'), '登录已过期，请重新登录');

    h.service.clearRequests();
    await signIn(page, 'bob');
    assert.equal(await page.$('.review'), null, 'the list, not A\'s editor');
    assert.deepEqual(await titles(page), ['B 的待办']);
    assert.equal(await page.inputValue('#capture-text'), '');
    // Escape or a save in the editor could no longer reach A's item with B's token.
    assert.deepEqual(h.service.requests.filter((r) => r.method === 'PATCH'), []);
  });

  itFake('A\'s capture answered after B signed in changes nothing for B and holds no guard over B', async () => {
    await h.service.seed({ username: 'bob', todos: [{ content: 'B 的待办' }] });
    const { page } = await h.signedIn({ username: 'amy', todos: [{ content: 'A 的待办' }] });
    await page.waitForSelector('.list article');
    // A captures a sentence whose answer comes late, after A has signed out and B signed in.
    h.service.control({ method: 'POST', path: '/api/ingest', delayMs: 3000, once: true });
    await page.fill('#capture-text', 'A 的新事');
    await page.press('#capture-text', 'Enter');
    await h.waitFor(() => h.service.requests.some((r) => r.method === 'POST' && r.path === '/api/ingest'));
    await signOut(page);
    await signIn(page, 'bob');
    assert.deepEqual(await titles(page), ['B 的待办']);
    // B can write at once: A's unanswered capture holds no guard over B's session.
    await page.fill('#capture-text', 'B 的新事');
    await page.press('#capture-text', 'Enter');
    await page.waitForFunction(() => document.querySelector('.list .status')?.textContent === '已记入 1 条');
    const bs = ['B 的待办', 'B 的新事'].sort();
    assert.deepEqual((await titles(page)).sort(), bs);
    await page.waitForTimeout(3200); // A's capture has been answered by now
    assert.deepEqual((await titles(page)).sort(), bs, 'A\'s items are not drawn for B');
    assert.equal(h.service.requests.filter((r) => r.method === 'GET' && r.path === '/api/todos').at(-1).headers.authorization,
      h.service.requests.filter((r) => r.method === 'POST' && r.path === '/api/ingest').at(-1).headers.authorization,
      'no reload was started for A after B signed in');
  });

  itFake('a 401 for A that arrives after B signed in does not sign B out', async () => {
    await h.service.seed({ username: 'bob', todos: [{ content: 'B 的待办' }] });
    const { page } = await h.signedIn({ username: 'amy', todos: [{ content: 'A 的待办' }] });
    await page.waitForSelector('.list article');
    h.service.control({ method: 'DELETE', pathPrefix: '/api/todos/', delayMs: 1200, status: 401, body: { error: '登录已过期，请重新登录' }, once: true });
    await page.click('article.todo [data-delete]');
    await h.waitFor(() => h.service.requests.some((r) => r.method === 'DELETE'));
    await signOut(page);
    await signIn(page, 'bob');
    await page.waitForTimeout(1500);
    assert.ok(await page.$(LOGOUT), 'B is still signed in');
    assert.deepEqual(await titles(page), ['B 的待办']);
    assert.equal(await page.textContent('.list .status'), '');
  });
});

