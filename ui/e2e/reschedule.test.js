// Browser stories of rescheduling, repeating and undo: the review editor's date and time controls
// and quick choices, a time typed in words and read by the service, a weekly rule on the card,
// a repeating item completed and taken back, undo of completing and reopening, and a deleted item
// with a picture restored as it was; in Chromium against the fake service.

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

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// A local time `days` from today at `hour`:`minute`.
function localAt(days, hour, minute = 0) {
  const today = new Date();
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() + days, hour, minute).getTime();
}

// The Monday of next week at `hour`, as the editor's 下周一 picks it.
function nextMonday(hour) {
  const today = new Date();
  return localAt(7 - ((today.getDay() + 6) % 7), hour);
}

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
const metaOf = (page, title) => page.textContent(`article.todo:has(h3:text-is("${title}")) .meta`);
const waitMeta = (page, title, pattern) => page.waitForFunction(([t, p]) => {
  const card = [...document.querySelectorAll('article.todo')].find((a) => a.querySelector('h3')?.textContent === t);
  return card && new RegExp(p).test(card.querySelector('.meta')?.textContent ?? '');
}, [title, pattern.source]);
const bannerText = (page) => page.textContent('.card.undo span');

async function openToEdit(page, title) {
  const card = `article.todo:has(h3:text-is("${title}"))`;
  if (!(await page.$(`${card}.open`))) await page.click(`${card} h3`); // it stays open after a save
  await page.click(`${card} [data-edit]`);
  await page.waitForSelector('.review');
}

async function save(page) {
  await page.click('#save-parsed');
  await page.waitForSelector('#capture');
}

describe('moving an item', () => {
  it('the quick choices 明天, 下周一 and 清除 move it and send only its time', async () => {
    const page = await signedIn([{ content: '交电费', timeMillis: localAt(0, 15, 30), timeText: '今天下午' }]);
    await openToEdit(page, '交电费');
    await page.click('[data-quick="tomorrow"]');
    assert.equal(await page.inputValue('[data-time="clock"]'), '15:30', 'the time of day stays');
    await save(page);
    await waitMeta(page, '交电费', /明天 15:30/);

    await openToEdit(page, '交电费');
    await page.click('[data-quick="monday"]');
    await save(page);
    await waitMeta(page, '交电费', /\d+月\d+日 15:30|明天 15:30|后天 15:30/);

    await openToEdit(page, '交电费');
    await page.click('[data-quick="clear"]');
    assert.deepEqual([await page.inputValue('[data-time="date"]'), await page.inputValue('[data-time="clock"]')], ['', '']);
    await save(page);
    await waitMeta(page, '交电费', /^今天下午$/);
    assert.deepEqual(writes().map(([method, , body]) => [method, body]), [
      ['PATCH', { timeMillis: localAt(1, 15, 30) }],
      ['PATCH', { timeMillis: nextMonday(15) + 30 * 60_000 }],
      ['PATCH', { timeMillis: null }],
    ]);
  });

  it('the date and time controls set the time, which wins over the words', async () => {
    const page = await signedIn([{ content: '体检', timeText: '下个月' }]);
    await openToEdit(page, '体检');
    await page.fill('[data-time="date"]', '2031-03-05');
    assert.equal(await page.inputValue('[data-time="clock"]'), '09:00', 'a date alone takes 09:00');
    await page.fill('[data-time="clock"]', '10:45');
    await page.fill('[data-field="timeText"]', '明天下午3点');
    await save(page);
    await waitMeta(page, '体检', /^3月5日 10:45$/);
    const [[, , body]] = writes();
    assert.deepEqual(body, { timeMillis: new Date(2031, 2, 5, 10, 45).getTime(), timeText: '明天下午3点' });
  });

  it('words typed into 时间原文 are read by the service: a new item and an edited one say 后天 09:00', async () => {
    const page = await signedIn([{ content: '买菜', timeMillis: localAt(1, 18), timeText: '明天晚上' }]);
    await page.click('#more');
    await page.click('[data-menu="new"]');
    await page.waitForSelector('.review');
    await page.fill('[data-field="content"]', '去银行');
    await page.fill('[data-field="timeText"]', '后天上午9点');
    await save(page);
    await waitMeta(page, '去银行', /后天 09:00/);
    const [[method, , created]] = writes();
    assert.equal(method, 'POST');
    assert.ok(!('timeMillis' in created), `no timeMillis on a create: ${JSON.stringify(created)}`);
    assert.equal(created.timeText, '后天上午9点');

    await openToEdit(page, '买菜');
    await page.fill('[data-field="timeText"]', '后天上午9点');
    await save(page);
    await waitMeta(page, '买菜', /后天 09:00/);
    assert.deepEqual(writes()[1][2], { timeText: '后天上午9点' }, 'only the words: the service reads them');
  });
});

// Repeat rules are not on vetrio-service yet: these run on the fake only until they are.
describe('repeating items', () => {
  it('每周 with 周一 shows on the card as 每周一 with its time', async () => {
    const page = await signedIn([{ content: '周会', timeMillis: nextMonday(9), repeat: null }]);
    await openToEdit(page, '周会');
    await page.selectOption('[data-repeat]', 'weekly');
    assert.deepEqual(await page.$$eval('[data-weekday].on', (bs) => bs.map((b) => b.dataset.weekday)), ['MO'], 'the weekday of its time');
    await page.click('[data-weekday="WE"]');
    await page.click('[data-weekday="WE"]');
    await save(page);
    await waitMeta(page, '周会', /每周一 09:00/);
    assert.deepEqual(writes().map(([, , body]) => body), [{ repeat: 'FREQ=WEEKLY;BYDAY=MO' }]);

    // A rule the control cannot make is shown in its words and kept, until changed.
    h.service.clearRequests();
    await openToEdit(page, '周会');
    assert.equal(await page.$eval('[data-repeat]', (s) => s.value), 'weekly');
    await page.selectOption('[data-repeat]', 'none');
    await save(page);
    await page.waitForFunction(() => !/每周/.test(document.querySelector('article.todo .meta')?.textContent ?? ''));
    assert.deepEqual(writes().map(([, , body]) => body), [{ repeat: null }]);
  });

  it('an existing rule the control cannot make is kept as its words; a refused rule shows its message in the editor', async () => {
    const page = await signedIn([
      { content: '双周例会', timeMillis: nextMonday(10), repeat: 'FREQ=WEEKLY;INTERVAL=2;BYDAY=FR' },
      { content: '随手记', timeMillis: null, repeat: null },
    ]);
    await waitMeta(page, '双周例会', /每两周的周五 10:00/);
    await openToEdit(page, '双周例会');
    assert.equal(await page.$eval('[data-repeat]', (s) => s.selectedOptions[0].textContent), '每两周的周五（不变）');
    await page.fill('[data-field="note"]', '带电脑');
    await save(page);
    assert.deepEqual(writes().map(([, , body]) => body), [{ note: '带电脑' }], 'the rule is not sent');

    await openToEdit(page, '随手记');
    await page.selectOption('[data-repeat]', 'daily');
    await page.click('#save-parsed');
    await waitStatus(page, '重复的待办需要一个时间');
    assert.ok(await page.$('.review'), 'the editor stays open');
  });

  it('completing a repeating item moves it to its next time; 撤销 brings its time back', async () => {
    const page = await signedIn([{ content: '吃药', timeMillis: localAt(1, 8), repeat: 'FREQ=DAILY' }]);
    await waitMeta(page, '吃药', /明天 08:00 · 每天 08:00/);
    await page.click('article.todo [data-done]');
    await page.waitForFunction(() => document.querySelector('.card.undo span')?.textContent === '已完成本次，下次 后天 08:00');
    await waitMeta(page, '吃药', /后天 08:00/);
    assert.equal(await page.$eval('article.todo [data-done]', (box) => box.checked), false, 'open again');
    await page.click('#undo');
    await waitMeta(page, '吃药', /明天 08:00/);
    assert.deepEqual(writes().map(([method, , body]) => [method, Object.keys(body)]), [['PATCH', ['completedAt', 'completesDue']], ['PATCH', ['timeMillis']]]);
    assert.equal(writes()[1][2].timeMillis, localAt(1, 8));
    assert.equal(await page.$('.card.undo'), null);
  });
});

describe('undo', () => {
  it('completing and reopening each offer 撤销, which puts completedAt back', async () => {
    const page = await signedIn([{ content: '洗车' }, { content: '寄快递', completedAt: localAt(0, 0) }]);
    await page.click('article.todo:has(h3:text-is("洗车")) [data-done]');
    await page.waitForFunction(() => document.querySelector('.card.undo span')?.textContent === '已完成「洗车」');
    assert.equal(await page.$('article.todo:has(h3:text-is("洗车"))'), null);
    await page.click('#undo');
    await page.waitForSelector('article.todo:has(h3:text-is("洗车"))');
    await waitStatus(page, '已撤销');

    await page.click('[data-filter="done"]');
    await page.click('article.todo:has(h3:text-is("寄快递")) [data-done]');
    await page.waitForFunction(() => document.querySelector('.card.undo span')?.textContent === '已重新打开「寄快递」');
    await page.click('#undo');
    await page.waitForSelector('article.todo:has(h3:text-is("寄快递")) [data-done]:checked');
    assert.deepEqual(writes().map(([, , body]) => body.completedAt === null ? 'null' : typeof body.completedAt), ['number', 'null', 'null', 'number']);
    assert.equal(writes()[3][2].completedAt, localAt(0, 0));
  });

  it('deleting an item with a picture and 撤销 bring back the same item with its picture and source text', async () => {
    const { token } = await h.service.seed({ username: 'amy', password: 'secret1' });
    const reply = await fetch(`${h.service.url}/api/todos`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ content: '发票', sourceText: '把发票拍下来报销', imagesBase64: [PNG] }),
    });
    const made = (await reply.json()).todo;
    const page = await signedIn();
    await page.waitForSelector('img.thumb');
    await page.click(`[data-delete="${made.id}"]`);
    await page.waitForFunction(() => document.querySelector('.card.undo span')?.textContent === '已删除「发票」');
    assert.equal(await page.$('article.todo'), null);
    await page.click('#undo');
    await waitStatus(page, '已恢复');
    await page.waitForSelector(`article.todo[data-open="${made.id}"] img.thumb`);
    assert.equal(await page.$eval('img.thumb', (img) => new URL(img.dataset.src).pathname), made.imageUrls[0]);
    await page.click('article.todo h3');
    assert.equal(await page.textContent('article.todo .more .quiet'), '原文：把发票拍下来报销');
    assert.deepEqual(writes().slice(1).map(([method, path]) => `${method} ${path}`), [`DELETE /api/todos/${made.id}`, `POST /api/todos/${made.id}/restore`]);
  });

  itFake('an item that can no longer be restored says so', async () => {
    const page = await signedIn([{ content: '旧账' }]);
    await page.click('article.todo [data-delete]');
    await page.waitForSelector('#undo');
    h.service.control({ method: 'POST', pathPrefix: '/api/todos/', status: 404, body: { error: '这条待办已无法恢复' }, once: true });
    await page.click('#undo');
    await waitStatus(page, '这条待办已无法恢复');
    assert.equal(await page.$('#undo'), null);
  });
});
