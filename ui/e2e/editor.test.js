// Browser stories of the review editor: a new item in detail, editing an item (its time kept to
// the second), leaving by 返回 and Escape, and a save that fails part-way, in Chromium against the
// fake service.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { localDateTime } from '../src/entry.js';
import { itFake, seal, startHarness } from './harness.mjs';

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

async function signedIn(todos = []) {
  const { page } = await h.signedIn({ todos });
  await page.waitForSelector('#capture');
  await page.waitForFunction(() => document.querySelector('.list article, .list .empty'));
  return page;
}

const writes = () => h.service.requests
  .filter((r) => r.method !== 'GET' && r.method !== 'OPTIONS')
  .map((r) => [r.method, r.path, JSON.parse(r.body || '{}')]);
const waitStatus = (page, text) => page.waitForFunction((t) => document.querySelector('.status')?.textContent === t, text);
const titles = (page) => page.$$eval('.list article h3', (hs) => hs.map((x) => x.textContent));
const fieldValues = (page) => page.$$eval('.item-edit [data-field]', (controls) => Object.fromEntries(controls.map((c) => [c.dataset.field, c.value])));
const lit = (page) => page.$$eval('.item-edit .seg button.on', (buttons) => buttons.map((b) => b.dataset.value));
const card = (title) => `article.todo:has(h3:text-is("${title}"))`;

async function openNewEditor(page) {
  await page.click('#more');
  await page.click('[data-menu="new"]');
  await page.waitForSelector('.review');
}

// Expands the only card and opens it in the editor; resolves to the item's id.
async function openToEdit(page) {
  const id = await page.getAttribute('article.todo', 'data-open');
  await page.click('article.todo h3');
  await page.click('article.todo [data-edit]');
  await page.waitForSelector('.review');
  return id;
}

describe('a new item in detail', () => {
  it('asks for content first, then saves the typed entry with its choices', async () => {
    const page = await signedIn();
    await openNewEditor(page);
    assert.equal(await page.textContent('.review .status'), '写好后保存，手机会同步到。');
    assert.equal(await page.textContent('#save-parsed'), '保存');
    assert.deepEqual(await lit(page), ['medium', 'should']);

    await page.click('#save-parsed');
    await waitStatus(page, '先写上要做的事');
    await page.fill('[data-field="content"]', '   ');
    await page.click('#save-parsed');
    await waitStatus(page, '先写上要做的事');
    assert.deepEqual(writes(), []);

    await page.fill('[data-field="content"]', '  周五前交季度报告 ');
    await page.fill('[data-field="timeText"]', '周五');
    await page.fill('[data-field="location"]', '  ');
    await page.click('[data-seg="importance"][data-value="high"]');
    await page.click('[data-seg="necessity"][data-value="must"]');
    // A segment click redraws the editor; what was typed stays, and so does the caret's field.
    assert.deepEqual(await fieldValues(page), { content: '  周五前交季度报告 ', timeText: '周五', location: '  ', note: '' });
    assert.deepEqual(await lit(page), ['high', 'must']);
    await page.fill('[data-field="note"]', '带上数据');
    await page.press('[data-field="note"]', 'Enter');
    assert.deepEqual(writes(), [], 'Enter saves nothing');

    await page.click('#save-parsed');
    await waitStatus(page, '已保存 1 条');
    // No timeMillis: the service reads the time from 时间原文.
    assert.deepEqual(writes(), [['POST', '/api/todos', {
      content: '周五前交季度报告',
      timeText: '周五',
      location: '  ',
      importance: 'high',
      necessity: 'must',
      note: '带上数据',
      imageBase64: null,
      imagesBase64: [],
    }]]);
    assert.equal(await page.$('.review'), null);
    assert.deepEqual(await titles(page), ['周五前交季度报告']);
    assert.ok(await page.$(`${card('周五前交季度报告')}.must`));
  });

  it('返回 and Escape leave the editor; its status stays on the list', async () => {
    const page = await signedIn();
    await openNewEditor(page);
    await page.click('#back');
    await page.waitForSelector('#capture');
    assert.equal(await page.textContent('.list .status'), '写好后保存，手机会同步到。');

    await openNewEditor(page);
    await page.fill('[data-field="content"]', '不想要了');
    await page.press('[data-field="content"]', 'Escape');
    await page.waitForSelector('#capture');
    assert.equal(await page.textContent('.list .status'), '写好后保存，手机会同步到。');
    assert.deepEqual(writes(), []);
  });
});

describe('editing an item', () => {
  const time = new Date(2030, 4, 6, 15, 0, 7).getTime();
  const item = {
    content: '\n评审首页', // a leading line break, as a phone may save it
    timeMillis: time + 420, // goes back exactly, fraction of a second included
    timeText: '下周一下午',
    location: '三楼',
    importance: 'urgent', // only another client could have written this: the stories run on the fake
    necessity: 'must',
    note: '带电脑',
    sourceText: '下周一下午三楼评审首页',
  };

  itFake('fills the editor from the item, and Escape goes back without sending', async () => {
    const page = await signedIn([item]);
    await openToEdit(page);
    assert.equal(await page.textContent('.review .status'), '改完后保存，手机会一起更新。');
    assert.equal(await page.textContent('#save-parsed'), '保存修改');
    assert.deepEqual(await fieldValues(page), { content: '\n评审首页', timeText: '下周一下午', location: '三楼', note: '带电脑' });
    assert.deepEqual(await lit(page), ['must'], 'an unknown importance lights nothing');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#capture');
    assert.equal(await page.textContent('.list .status'), '改完后保存，手机会一起更新。');
    assert.deepEqual(writes(), []);
  });

  itFake('保存修改 sends one PATCH of the changed fields over the version opened at; an emptied 时间原文 sends the time as text, and the time is kept', async () => {
    const page = await signedIn([item]);
    const id = await openToEdit(page);
    await page.fill('[data-field="content"]', '评审新版首页 ');
    await page.fill('[data-field="timeText"]', '');
    await page.click('#save-parsed');
    await waitStatus(page, '已保存修改');
    // The time, the place, the ratings and the note were not touched: the service keeps them.
    assert.deepEqual(writes(), [['PATCH', `/api/todos/${id}`, {
      content: '评审新版首页',
      timeText: localDateTime(time),
    }]]);
    const patch = h.service.requests.find((r) => r.method === 'PATCH');
    assert.equal(patch.headers['if-match'], '"1"', 'the version the editor opened at');
    assert.equal(localDateTime(time).length, 19);
    assert.equal(await page.$('.review'), null);
    assert.deepEqual(await titles(page), ['评审新版首页']);
  });

  it('saving an item with pictures keeps its pictures', async () => {
    const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const { token } = await h.service.seed({ username: 'amy', password: 'secret1' });
    const reply = await fetch(`${h.service.url}/api/todos`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ content: '收据', imagesBase64: [PNG, PNG] }),
    });
    const paths = (await reply.json()).todo.imageUrls;
    const page = await signedIn([]);
    await openToEdit(page);
    await page.fill('[data-field="note"]', '报销用');
    await page.click('#save-parsed');
    await waitStatus(page, '已保存修改');
    const [[method, , body]] = writes().filter(([m]) => m === 'PATCH');
    assert.equal(method, 'PATCH');
    assert.ok(!('imageBase64' in body) && !('imagesBase64' in body), JSON.stringify(body));
    await page.waitForFunction(() => [...document.querySelectorAll('img.thumb')].length === 2);
    const shown = await page.$$eval('img.thumb', (imgs) => imgs.map((i) => new URL(i.dataset.src).pathname));
    assert.deepEqual(shown, paths);
  });

  itFake('a refused change keeps the editor open with the message', async () => {
    const page = await signedIn([item]);
    await openToEdit(page);
    await page.fill('[data-field="note"]', '带电脑和投影');
    h.service.control({ method: 'PATCH', pathPrefix: '/api/todos/', status: 500, body: { error: '服务出错' }, once: true });
    await page.click('#save-parsed');
    await waitStatus(page, '服务出错');
    assert.ok(await page.$('.review'));
    assert.equal(await page.textContent('#save-parsed'), '保存修改');
  });
});

describe('several new entries', () => {
  // The menu opens the editor with one entry; several come from a list the test puts in place,
  // on the page run from its source modules so that the state record can be reached.
  async function modulesPage(todos = []) {
    const { token, user } = await h.service.seed({ username: 'amy', todos });
    const page = await h.newPage({
      open: false,
      stored: { 'vetrio.server': h.serviceUrl, 'vetrio.token': seal(token), 'vetrio.user': user.username, 'vetrio.userId': user.id },
    });
    await page.goto(`${h.ui.url}/e2e/fixtures/modules.html`);
    await page.waitForSelector('#capture');
    await page.waitForFunction(() => document.querySelector('.list article, .list .empty'));
    return page;
  }

  function openWith(page, contents) {
    return page.evaluate(async (list) => {
      const { state } = await import('/src/state.js');
      const { render } = await import('/src/render.js');
      state.editingId = null;
      state.parsed = list.map((content) => ({ content, importance: 'medium', necessity: 'should' }));
      state.view = 'review';
      render();
    }, contents);
  }

  itFake('a failing second POST keeps only the unsaved entries, and saving again makes no duplicate', async () => {
    const page = await modulesPage();
    await openWith(page, ['甲', '乙', '丙']);
    h.service.control({ method: 'POST', path: '/api/todos', delayMs: 150, once: true });
    h.service.control({ method: 'POST', path: '/api/todos', status: 500, body: { error: '服务出错' }, once: true });
    await page.click('#save-parsed');
    await waitStatus(page, '服务出错');
    assert.deepEqual(await page.$$eval('.item-edit', (cards) => cards.map((c) => [c.querySelector('strong').textContent, c.querySelector('textarea').value])), [
      ['事项 1', '乙'],
      ['事项 2', '丙'],
    ]);
    await page.click('#save-parsed');
    await waitStatus(page, '已保存 2 条');
    assert.deepEqual(writes().map(([method, , body]) => `${method} ${body.content}`), ['POST 甲', 'POST 乙', 'POST 乙', 'POST 丙']);
    assert.deepEqual((await titles(page)).sort(), ['丙', '乙', '甲'].sort());
  });
});
