// Browser stories of the list: filters and counts, live search, completing, deleting and
// restoring, expanding, thumbnails, shortcuts and the menu, in Chromium against the fake service.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import { REAL_SERVICE, itFake, seal, startHarness } from './harness.mjs';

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

// Local wall-clock times of this machine, which Chromium shares.
function todayAt(hour, minute, second = 0) {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), hour, minute, second).getTime();
}
const DAY = 86_400_000;

// Due times that keep their filters all day, except in the first or last seconds of it.
function fixture() {
  return [
    { content: '买牛奶' },
    { content: '交房租', necessity: 'must', timeMillis: todayAt(23, 59, 58) },
    { content: '报税', necessity: 'must', importance: 'high', timeMillis: todayAt(12, 0) - DAY, location: '税务局', note: null },
    { content: '晨跑', timeMillis: todayAt(0, 0, 1) },
    { content: '看电影', necessity: 'optional', timeMillis: todayAt(20, 0) + DAY },
    { content: '旧账', completedAt: Date.now() - 60_000 },
  ];
}

async function signedIn(todos = fixture(), options = {}) {
  const { page, token } = await h.signedIn({ todos, ...options });
  await page.waitForSelector('.list');
  await page.waitForFunction(() => document.querySelectorAll('.list article, .list .empty').length > 0);
  return { page, token };
}

const titles = (page) => page.$$eval('.list article h3', (hs) => hs.map((x) => x.textContent));
const chipCounts = (page) => page.$$eval('.filters .nav', (chips) => Object.fromEntries(
  chips.map((c) => [c.dataset.filter, `${c.querySelector('em').textContent}${c.classList.contains('warn') ? '!' : ''}`]),
));
const statusText = (page) => page.textContent('.list .status');
const card = (title) => `article.todo:has(h3:text-is("${title}"))`;
const waitStatus = (page, text) => page.waitForFunction((t) => document.querySelector('.status')?.textContent === t, text);
const sent = (method, prefix) => h.service.requests.filter((r) => r.method === method && r.path.startsWith(prefix));

describe('filters and search', () => {
  it('each chip shows its items in order; counts, heading and account line follow', async () => {
    const { page } = await signedIn(fixture(), { displayName: '艾米' });
    assert.deepEqual(await chipCounts(page), { open: '5', today: '2', must: '2', overdue: '2!', done: '1' });
    assert.equal(await page.textContent('.side .quiet'), '艾米 · 未完成 5');
    const lists = {
      open: ['报税', '晨跑', '交房租', '看电影', '买牛奶'],
      today: ['晨跑', '交房租'],
      must: ['报税', '交房租'],
      overdue: ['报税', '晨跑'],
      done: ['旧账'],
    };
    const headings = { open: '待办', today: '今天', must: '必须', overdue: '已过期', done: '已完成' };
    assert.equal(await page.getAttribute(card('报税'), 'class'), 'todo late must');
    assert.match(await page.textContent(`${card('报税')} .meta`), /^(已过期 \d+ 小时 · )?\d+月\d+日 12:00 · 税务局$/);
    for (const [filter, expected] of Object.entries(lists)) {
      await page.click(`[data-filter="${filter}"]`);
      assert.equal(await page.getAttribute(`[data-filter="${filter}"]`, 'class'), `nav active${filter === 'overdue' ? ' warn' : ''}`);
      assert.equal(await page.textContent('h1'), headings[filter]);
      assert.deepEqual(await titles(page), expected, filter);
    }
  });

  it('live search keeps the focus and the caret, and leaves counts and heading alone', async () => {
    const { page } = await signedIn();
    await page.click('#search');
    await page.keyboard.type('报s');
    assert.deepEqual(await titles(page), []);
    assert.equal(await page.textContent('.list .empty h2'), '没有匹配的待办');
    assert.equal(await page.$('.list .empty p'), null);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('税');
    const [value, caret, focused] = await page.$eval('#search', (s) => [s.value, s.selectionStart, document.activeElement === s]);
    assert.deepEqual([value, caret, focused], ['报税s', 2, true]);
    await page.keyboard.press('Delete');
    assert.deepEqual(await titles(page), ['报税']);
    await page.keyboard.press('Backspace');
    assert.deepEqual(await chipCounts(page), { open: '5', today: '2', must: '2', overdue: '2!', done: '1' });
    assert.equal(await page.textContent('h1'), '待办');
    // "n" typed into the search input is text, not a shortcut.
    await page.keyboard.type('n');
    assert.equal(await page.inputValue('#search'), '报n');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  });
});

describe('completing', () => {
  itFake('moves the item before the service answers', async () => {
    const { page } = await signedIn();
    h.service.control({ method: 'PATCH', pathPrefix: '/api/todos/', delayMs: 1500, once: true });
    await page.click(`${card('买牛奶')} [data-done]`);
    assert.ok(!(await titles(page)).includes('买牛奶'));
    assert.equal((await chipCounts(page)).done, '2');
    assert.equal(sent('PATCH', '/api/todos/').length, 1);
    await h.waitFor(async () => (await page.textContent('.status')) === '' && sent('PATCH', '/api/todos/').length === 1);
    await page.click('[data-filter="done"]');
    // Both without a time: the service's order holds.
    assert.deepEqual(await titles(page), ['买牛奶', '旧账']);
    const body = JSON.parse(sent('PATCH', '/api/todos/')[0].body);
    assert.deepEqual(Object.keys(body), ['completedAt']);
  });

  itFake('a refused change comes back with the message', async () => {
    const { page } = await signedIn();
    h.service.control({ method: 'PATCH', pathPrefix: '/api/todos/', status: 409, body: { error: '已被手机改动' }, once: true });
    await page.click(`${card('买牛奶')} [data-done]`);
    await waitStatus(page, '已被手机改动');
    assert.ok((await titles(page)).includes('买牛奶'));
    assert.equal((await chipCounts(page)).done, '1');
    assert.equal(await page.isChecked(`${card('买牛奶')} [data-done]`), false);
  });
});

describe('deleting and restoring', () => {
  itFake('deletes, restores once, and a second click on "撤销" does nothing', async () => {
    const { page } = await signedIn();
    await page.click(`${card('报税')} [data-delete]`);
    await waitStatus(page, '已删除，可撤销');
    assert.ok(!(await titles(page)).includes('报税'));
    assert.equal(await page.textContent('.undo span'), '已删除「报税」');

    const deleted = sent('DELETE', '/api/todos/')[0].path;
    h.service.control({ method: 'POST', pathPrefix: '/api/todos/', delayMs: 600, once: true });
    await page.click('#undo');
    await page.click('#undo'); // still on screen until the reload draws the view again
    await waitStatus(page, '已恢复');
    assert.equal(await page.$('#undo'), null);
    assert.ok((await titles(page)).includes('报税'));
    // The service restores the item itself (same id, every field): nothing is created anew.
    assert.deepEqual(sent('POST', '/api/todos').map((r) => [r.path, r.body]), [[`${deleted}/restore`, '']]);
  });

  itFake('a deletion under way blocks a toggle: nothing changes and nothing is sent', async () => {
    const { page } = await signedIn();
    h.service.control({ method: 'DELETE', pathPrefix: '/api/todos/', delayMs: 1200, once: true });
    await page.click(`${card('报税')} [data-delete]`);
    await page.click(`${card('买牛奶')} [data-done]`);
    assert.equal(await page.isChecked(`${card('买牛奶')} [data-done]`), false);
    assert.equal((await chipCounts(page)).done, '1');
    await waitStatus(page, '已删除，可撤销');
    assert.equal(sent('PATCH', '/api/todos/').length, 0);
    assert.ok((await titles(page)).includes('买牛奶'));
  });
});

describe('cards', () => {
  itFake('expand and collapse by click and Escape; checkbox, delete and edit clicks do not expand', async () => {
    const { page } = await signedIn([
      { content: '烤面包', note: '两杯面粉\n  一勺糖', sourceText: '周末烤面包' },
      { content: '整理书架' },
    ]);
    await page.click(`${card('烤面包')} h3`);
    assert.equal(await page.getAttribute(card('烤面包'), 'class'), 'todo open');
    assert.deepEqual(await page.$$eval('.todo.open .more .quiet', (ps) => ps.map((p) => p.textContent)), ['两杯面粉\n  一勺糖', '原文：周末烤面包']);
    await page.click(`${card('烤面包')} .more .quiet`);
    assert.equal(await page.$('.todo.open'), null);
    await page.click(`${card('烤面包')} .tags`);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.todo.open'), null);

    await page.click(`${card('整理书架')} [data-done]`);
    await page.click('[data-filter="done"]');
    assert.equal(await page.getAttribute(card('整理书架'), 'class'), 'todo done');
    h.service.control({ method: 'DELETE', pathPrefix: '/api/todos/', status: 500, body: { error: '删不掉' }, once: true });
    await page.click(`${card('整理书架')} [data-delete]`);
    await waitStatus(page, '删不掉');
    assert.equal(await page.getAttribute(card('整理书架'), 'class'), 'todo done');

    await page.click('[data-filter="open"]');
    await page.click(`${card('烤面包')} h3`);
    await page.click(`${card('烤面包')} [data-edit]`);
    await page.waitForSelector('.main #capture', { state: 'detached' });
    assert.equal(await page.$('.filters [data-filter="open"]') !== null, true);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#capture');
    assert.equal(await page.getAttribute(card('烤面包'), 'class'), 'todo open');
    assert.equal(await statusText(page), '改完后保存，手机会一起更新。');
  });
});

describe('thumbnails', () => {
  const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

  // An account whose items hold stored images, made through the service's own create route.
  async function accountWithImage(serviceUrl = h.service.url) {
    const { token } = await h.service.seed({ username: 'amy', password: 'secret1' });
    const reply = await fetch(`${serviceUrl}/api/todos`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ content: '收据', imagesBase64: [PNG, PNG] }),
    });
    return (await reply.json()).todo.imageUrls;
  }

  it('load with the token; after an expand they load again', async () => {
    const paths = await accountWithImage();
    const { page, token } = await signedIn([]);
    const loaded = () => page.$$eval('img.thumb', (imgs) => imgs.map((i) => i.src.startsWith('blob:') && i.complete && i.naturalWidth === 1));
    await page.waitForFunction(() => [...document.querySelectorAll('img.thumb')].every((i) => i.src && i.complete));
    assert.deepEqual(await loaded(), [true, true]);
    const fetched = h.service.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/api/images/'));
    // The fetches run at once and may reach the service in either order.
    const sent = fetched.map((r) => [r.path, r.headers.authorization]).sort();
    assert.deepEqual(sent, paths.map((p) => [`${p}?size=thumb`, `Bearer ${token}`]).sort());
    await page.click('article.todo h3');
    await page.waitForFunction(() => [...document.querySelectorAll('.todo.open img.thumb')].every((i) => i.src && i.complete));
    assert.deepEqual(await loaded(), [true, true]);
  });

  it('a click on a thumbnail shows the full picture over the page; Escape or a click closes it', async () => {
    const wide = readFileSync(new URL('./fixtures/wide-400x200.jpg', import.meta.url)).toString('base64');
    const { token } = await h.service.seed({ username: 'amy', password: 'secret1' });
    const reply = await fetch(`${h.service.url}/api/todos`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ content: '白板', imagesBase64: [wide] }),
    });
    const [path] = (await reply.json()).todo.imageUrls;
    const { page, token: pageToken } = await signedIn([]);
    await page.waitForFunction(() => document.querySelector('img.thumb')?.complete && document.querySelector('img.thumb').naturalWidth > 0);
    // The service's thumbnail is 160 pixels wide; the fake's stand-in answers the picture itself.
    assert.equal(await page.$eval('img.thumb', (i) => i.naturalWidth), REAL_SERVICE ? 160 : 400);
    const fullFetches = () => h.service.requests.filter((r) => r.method === 'GET' && r.path === path);
    assert.equal(fullFetches().length, 0, 'the list fetches thumbnails only');

    for (const close of ['Escape', 'click']) {
      await page.click('.thumb-open');
      await page.waitForFunction(() => document.querySelector('.picture-view img.picture-full')?.complete);
      assert.equal(await page.$eval('.picture-full', (i) => [i.src.startsWith('blob:'), i.naturalWidth].join()), 'true,400');
      assert.equal(await page.getAttribute('article.todo', 'class'), 'todo', 'the card stays closed');
      assert.equal(fullFetches().at(-1).headers.authorization, `Bearer ${pageToken}`);
      if (close === 'Escape') await page.keyboard.press('Escape');
      else await page.click('.picture-view');
      await page.waitForSelector('.picture-view', { state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.className), 'thumb-open');
    }
    assert.equal(fullFetches().length, 2);
  });

  itFake('a thumbnail answered 401 stays empty and the user stays signed in', async () => {
    await accountWithImage();
    h.service.control({ pathPrefix: '/api/images/', status: 401, body: { error: '登录已过期，请重新登录' } });
    const { page } = await signedIn([]);
    await h.waitFor(() => h.service.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/api/images/')).length === 2);
    await page.waitForTimeout(200);
    assert.deepEqual(await page.$$eval('img.thumb', (imgs) => imgs.map((i) => i.getAttribute('src'))), [null, null]);
    assert.ok(await page.$('.filters'));
    const stored = await h.storage(page);
    assert.notEqual(stored['vetrio.token'], '');
  });

  itFake('a path that would leave the service gets no request and no token', async () => {
    // A service address without a port, so that a path like ".evil.example/x" forms a valid
    // address on another host. Requests to it are passed on to the fake service.
    const base = 'http://vetrio.test';
    const [good] = await accountWithImage();
    const { token, user } = await h.service.seed({
      username: 'amy',
      todos: [{ content: '外链', imageUrls: ['.evil.example/x', '@evil.example/y', good, 'evil.example/z'] }],
    });
    const page = await h.newPage({
      open: false,
      stored: { 'vetrio.server': base, 'vetrio.token': seal(token), 'vetrio.user': user.username, 'vetrio.userId': user.id },
    });
    const seen = [];
    page.on('request', (request) => seen.push([request.url(), request.headers().authorization]));
    await page.context().route(/^http:\/\/vetrio\.test[/.:@]/, async (route) => {
      const url = new URL(route.request().url());
      if (url.hostname !== 'vetrio.test') return route.abort();
      if (route.request().method() === 'OPTIONS') {
        return route.fulfill({ status: 204, headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Authorization, Content-Type', 'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE' } });
      }
      // The event stream never ends, so route.fetch could not pass it on; a service without one.
      if (url.pathname === '/api/events') return route.fulfill({ status: 404, headers: { 'access-control-allow-origin': '*' }, body: '{}' });
      const response = await route.fetch({ url: h.service.url + url.pathname + url.search });
      return route.fulfill({ response, headers: { ...response.headers(), 'access-control-allow-origin': '*' } });
    });
    await h.open(page);
    await page.waitForSelector('article.todo');
    await h.waitFor(() => seen.some(([url]) => url === `${base}${good}?size=thumb`));
    await page.waitForTimeout(200);
    const toService = seen.filter(([url]) => new URL(url).hostname === 'vetrio.test');
    const elsewhere = seen.filter(([url]) => !['vetrio.test', '127.0.0.1'].includes(new URL(url).hostname));
    assert.deepEqual(elsewhere, []);
    assert.ok(toService.every(([, auth]) => auth === undefined || auth === `Bearer ${token}`));
    assert.deepEqual(await page.$$eval(`${card('外链')} img.thumb`, (imgs) => imgs.map((i) => i.src.startsWith('blob:'))), [false, false, true, false]);
  });
});

describe('shortcuts and menu', () => {
  it('"n" and "/" focus their inputs without typing; Escape leaves the account view', async () => {
    const { page } = await signedIn();
    await page.click('h1');
    await page.keyboard.press('n');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'capture-text');
    assert.equal(await page.inputValue('#capture-text'), '');
    await page.click('h1');
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    assert.equal(await page.inputValue('#search'), '');
    await page.click('h1');
    await page.keyboard.press('Shift+N');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'capture-text');
    assert.equal(await page.inputValue('#capture-text'), '');

    await page.click('#more');
    await page.click('[data-menu="account"]');
    await page.waitForSelector('#capture', { state: 'detached' });
    await page.keyboard.press('Escape');
    await page.waitForSelector('#capture');
  });

  it('the menu hides on a click outside it, the second time too; "导入图片" keeps it shown', async () => {
    const { page } = await signedIn();
    assert.equal(await page.isVisible('#menu'), false);
    for (let round = 0; round < 2; round += 1) {
      await page.click('#more');
      assert.equal(await page.isVisible('#menu'), true, `round ${round}`);
      await page.click('#menu .quiet');
      assert.equal(await page.isVisible('#menu'), true, `round ${round}`);
      await page.click('h1');
      assert.equal(await page.isVisible('#menu'), false, `round ${round}`);
    }
    await page.click('#more');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('[data-menu="image"]')]);
    assert.equal(chooser.isMultiple(), false);
    assert.equal(await page.isVisible('#menu'), true);
    await page.click('#more');
    assert.equal(await page.isVisible('#menu'), false);
  });
});
