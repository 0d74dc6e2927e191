// Browser stories of live changes, in Chromium: what another device writes reaches the list
// without a reload while the user's draft, focus and selection stay; a dropped stream says the
// page is offline and catches up once back; an edit that another device overtook is resolved field
// by field, and one whose item was deleted elsewhere can be saved as a new item; the minute tick
// moves the due hints and counts with the page's clock.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { itFake, seal, startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness({ serviceOptions: { keepaliveMs: 200 } });
});
after(async () => {
  await h?.close();
});
beforeEach(() => {
  h.service.reset();
});

const OFFLINE = '离线：改动会在连上后同步';
const titles = (page) => page.$$eval('.list article h3', (hs) => hs.map((x) => x.textContent));
const card = (title) => `article.todo:has(h3:text-is("${title}"))`;
const lineStatus = (page) => page.textContent('.list > .status');

async function signedIn(todos) {
  const { page, token, user } = await h.signedIn({ todos });
  await page.waitForSelector('.list article');
  return { page, token, user };
}

// The same account on another device: its own session, writing through the service's routes.
async function otherDevice() {
  const { token } = await h.service.seed({ username: 'amy' });
  return async (method, path, body) => {
    const response = await fetch(h.service.url + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    return response.json();
  };
}

async function idOf(page, title) {
  return page.getAttribute(card(title), 'data-open');
}

// What the page shows of the focused field: its id or field name, value and selection.
const focused = (page) => page.evaluate(() => {
  const active = document.activeElement;
  return [active?.id || active?.dataset.field || active?.tagName, active?.value, active?.selectionStart, active?.selectionEnd];
});

describe('items from another device', () => {
  it('appear, change and go without a reload; the capture draft keeps its text, focus and selection', async () => {
    const { page } = await signedIn([{ content: '买牛奶' }, { content: '交房租' }]);
    const other = await otherDevice();
    await page.fill('#capture-text', '明天下午三点开会');
    await page.focus('#capture-text');
    await page.evaluate(() => document.getElementById('capture-text').setSelectionRange(2, 4));
    const kept = await page.$(card('买牛奶'));

    await other('POST', '/api/todos', { content: '手机上加的' });
    await page.waitForSelector(card('手机上加的'));
    const rent = await idOf(page, '交房租');
    await other('PATCH', `/api/todos/${rent}`, { content: '交房租（已转账）' });
    await page.waitForSelector(card('交房租（已转账）'));
    const milk = await idOf(page, '买牛奶');
    assert.equal(await kept.evaluate((element) => element.isConnected), true, 'an unchanged card stays the same element');
    await other('DELETE', `/api/todos/${milk}`);
    await page.waitForSelector(card('买牛奶'), { state: 'detached' });

    assert.deepEqual((await titles(page)).sort(), ['交房租（已转账）', '手机上加的'].sort());
    assert.deepEqual(await focused(page), ['capture-text', '明天下午三点开会', 2, 4]);
    assert.equal(await page.textContent('.filters [data-filter="open"] em'), '2');
    const loads = h.service.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/api/todos'));
    assert.equal(loads.filter((r) => r.path === '/api/todos').length, 1, 'one whole load, at the start');
    assert.ok(loads.some((r) => r.path.startsWith('/api/todos?since=')), JSON.stringify(loads.map((r) => r.path)));
  });

  it('an open editor keeps what was typed and the focus while the list changes behind it', async () => {
    const { page } = await signedIn([{ content: '评审首页' }]);
    const other = await otherDevice();
    await page.click('article.todo h3');
    await page.click('article.todo [data-edit]');
    await page.fill('.item-edit [data-field="note"]', '带电脑');
    await other('POST', '/api/todos', { content: '手机上加的' });
    await page.waitForFunction(() => document.querySelector('.side .quiet')?.textContent.endsWith('未完成 2'));
    assert.deepEqual(await focused(page), ['note', '带电脑', 3, 3]);
    assert.ok(await page.$('.review'));
  });
});

describe('a stream that drops', () => {
  itFake('says offline after a failed reconnect, and catches up once back', async () => {
    const { page } = await signedIn([{ content: '买牛奶' }]);
    await h.waitFor(() => h.service.openStreams === 1, { message: 'the page never subscribed' });
    const other = await otherDevice();
    h.service.refuseStreams(true);
    h.service.dropStreams();
    await page.waitForFunction((text) => document.querySelector('.list > .status')?.textContent === text, OFFLINE, { timeout: 10_000 });
    await other('POST', '/api/todos', { content: '断线时加的' });
    assert.deepEqual(await titles(page), ['买牛奶'], 'nothing comes while offline');
    h.service.refuseStreams(false);
    await page.waitForSelector(card('断线时加的'), { timeout: 15_000 });
    assert.equal(await lineStatus(page), '');
    assert.equal(h.service.openStreams, 1);
  });

  itFake('an ended session signs out as every 401 does', async () => {
    const { page, token } = await signedIn([{ content: '买牛奶' }]);
    await h.waitFor(() => h.service.openStreams === 1, { message: 'the page never subscribed' });
    h.service.endSession(token);
    await page.waitForSelector('#login-form', { timeout: 10_000 });
    assert.equal(await page.textContent('.status'), '登录已过期，请重新登录');
  });

  itFake('sign-out closes the stream', async () => {
    const { page } = await signedIn([{ content: '买牛奶' }]);
    await h.waitFor(() => h.service.openStreams === 1, { message: 'the page never subscribed' });
    await page.click('#more');
    await page.click('[data-menu="logout"]');
    await h.waitFor(() => h.service.openStreams === 0, { message: 'the stream stayed open' });
  });
});

describe('an edit another device overtook', () => {
  async function editing() {
    const { page } = await signedIn([{ content: '评审首页', location: '三楼', note: '带电脑' }]);
    await page.click('article.todo h3');
    await page.click('article.todo [data-edit]');
    await page.fill('.item-edit [data-field="content"]', '评审新版首页');
    await page.fill('.item-edit [data-field="location"]', '四楼');
    return page;
  }

  const current = async () => {
    const { token } = await h.service.seed({ username: 'amy' });
    const response = await fetch(`${h.service.url}/api/todos`, { headers: { Authorization: `Bearer ${token}` } });
    return (await response.json()).todos[0];
  };

  itFake('shows both versions of each clashing field and saves the choice of each', async () => {
    const page = await editing();
    h.service.control({ method: 'PATCH', pathPrefix: '/api/todos/', otherDevice: { content: '评审旧版首页', location: '五楼', note: '带投影' }, once: true });
    await page.click('#save-parsed');
    await page.waitForSelector('.clash');
    const clashes = await page.$$eval('.clash', (blocks) => blocks.map((b) => [b.dataset.clashField, b.querySelector('.mine').textContent, b.querySelector('.theirs').textContent]));
    assert.deepEqual(clashes, [['content', '我的：评审新版首页', '对方的：评审旧版首页'], ['location', '我的：四楼', '对方的：五楼']]);
    assert.equal(await page.inputValue('.item-edit [data-field="note"]'), '带投影', "the other device's note, which the user left alone");
    const [first] = h.service.requests.filter((r) => r.method === 'PATCH');
    assert.equal(first.headers['if-match'], '"1"');

    await page.click('.clash[data-clash-field="content"] [data-keep="theirs"]');
    await page.click('.clash[data-clash-field="location"] [data-keep="mine"]');
    assert.equal(await page.inputValue('.item-edit [data-field="content"]'), '评审旧版首页');
    await page.click('#save-parsed');
    await page.waitForSelector(card('评审旧版首页'));
    const patches = h.service.requests.filter((r) => r.method === 'PATCH');
    assert.deepEqual(patches.map((r) => [r.headers['if-match'], JSON.parse(r.body)]), [
      ['"1"', { content: '评审新版首页', location: '四楼' }],
      ['"2"', { location: '四楼' }],
    ]);
    const item = await current();
    assert.deepEqual([item.content, item.location, item.note], ['评审旧版首页', '四楼', '带投影']);
  });

  itFake('an item deleted elsewhere can be saved as a new one', async () => {
    const page = await editing();
    h.service.control({ method: 'PATCH', pathPrefix: '/api/todos/', otherDevice: { deleted: true }, once: true });
    await page.click('#save-parsed');
    await page.waitForSelector('.review .gone');
    assert.match(await page.textContent('.review .gone'), /已在其他设备上删除/);
    await page.click('#save-as-new');
    await page.waitForSelector(card('评审新版首页'));
    const item = await current();
    assert.deepEqual([item.content, item.location, item.note], ['评审新版首页', '四楼', '带电脑']);
  });
});

describe('the minute tick', () => {
  it('moves the due hints, the late mark and the overdue count with the page clock, and nothing else', async () => {
    const at = Math.floor(Date.now() / 60_000) * 60_000;
    const { token, user } = await h.service.seed({
      username: 'amy',
      todos: [{ content: '开会', timeMillis: at + 6 * 60_000 }, { content: '买牛奶' }],
    });
    const page = await h.newPage({
      open: false,
      stored: { 'vetrio.server': h.serviceUrl, 'vetrio.token': seal(token), 'vetrio.user': user.username, 'vetrio.userId': user.id },
    });
    await page.goto(`${h.ui.url}/e2e/fixtures/modules.html`);
    await page.waitForSelector('.list article');
    const setClock = (ms) => page.evaluate(async (value) => {
      const clock = await import('/src/clock.js');
      clock.setClock(() => value);
    }, ms);
    const meta = () => page.textContent(`${card('开会')} .meta`);
    await setClock(at);
    await page.fill('#capture-text', '草稿');
    const untouched = await page.$(card('买牛奶'));
    assert.match(await meta(), /^还有 6 分钟 · /);

    await setClock(at + 60_000);
    assert.match(await meta(), /^还有 5 分钟 · /);
    assert.equal(await page.textContent('.filters [data-filter="overdue"] em'), '0');

    await setClock(at + 7 * 60_000);
    assert.match(await meta(), /^已过期 1 分钟 · /);
    assert.equal(await page.getAttribute(card('开会'), 'class'), 'todo late');
    assert.equal(await page.textContent('.filters [data-filter="overdue"] em'), '1');
    assert.equal(await untouched.evaluate((element) => element.isConnected), true);
    assert.equal(await page.inputValue('#capture-text'), '草稿');
  });
});
