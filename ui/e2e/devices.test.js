// Browser stories of the account view's devices and data: signing out ends the session at the
// service, ending the other devices from a second signed-in page, the exports saved as downloads,
// and importing a file.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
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
  h.service.reset?.();
});

// The status the service gives a request with `token` for the items, asked from the test itself.
async function todosStatus(token) {
  const response = await fetch(`${h.localServiceUrl}/api/todos`, { headers: { Authorization: `Bearer ${token}` } });
  await response.arrayBuffer();
  return response.status;
}

async function openAccount(page) {
  await page.waitForSelector('#more');
  await page.click('#more');
  await page.click('[data-menu="account"]');
  await page.waitForSelector('.devices');
}

async function waitForStatus(page, text) {
  await page.waitForFunction((expected) => document.querySelector('.item-edit .status')?.textContent === expected, text);
}

const sessionRows = (page) => page.$$eval('.sessions li', (items) => items.map((li) => li.textContent));

describe('devices', () => {
  it('signing out ends the session at the service: its token no longer works', async () => {
    const { page, token } = await h.signedIn({ username: 'amy' });
    await page.waitForSelector('#more');
    assert.equal(await todosStatus(token), 200);
    await page.click('#more');
    await page.click('[data-menu="logout"]');
    await page.waitForSelector('#login-form');
    assert.equal(await page.inputValue('input[name="username"]'), 'amy');
    await h.waitFor(async () => (await todosStatus(token)) === 401, { message: 'the token still works after sign-out' });
  });

  it('the account view lists the sessions; 退出其他设备 on a second page ends the first', async () => {
    const first = await h.signedIn({ username: 'amy' });
    await first.page.waitForSelector('#more');
    const second = await h.signedIn({ username: 'amy' });
    await openAccount(second.page);
    await second.page.waitForSelector('.sessions li');
    const rows = await sessionRows(second.page);
    assert.ok(rows.length >= 2, `at least both pages' sessions: ${rows}`);
    assert.equal(rows.filter((row) => row.includes('本机')).length, 1);
    assert.match(rows.find((row) => row.includes('本机')), /最近使用 今天 \d\d:\d\d/);

    await second.page.click('#end-others');
    await waitForStatus(second.page, `已退出其他 ${rows.length - 1} 台设备`);
    await second.page.waitForFunction(() => document.querySelectorAll('.sessions li').length === 1);
    assert.match((await sessionRows(second.page))[0], /本机/);
    assert.equal(await second.page.isDisabled('#end-others'), true);

    assert.equal(await todosStatus(first.token), 401, 'the first page\'s session is over');
    assert.equal(await todosStatus(second.token), 200, 'this one goes on');
    // The first page learns it at its next request: back at the sign-in form.
    await h.reload(first.page);
    await first.page.waitForSelector('#login-form');
  });

  itFake('a failed session list says the page\'s message', async () => {
    const { page } = await h.signedIn({ username: 'amy' });
    h.service.control({ path: '/api/me/sessions', status: 503, body: '', once: true });
    await openAccount(page);
    await page.waitForSelector('.devices .health.bad');
    assert.equal(await page.textContent('.devices .health.bad'), '服务出错');
  });
});

describe('export and import', () => {
  const TODOS = [
    { content: '交房租', timeMillis: Date.UTC(2027, 0, 5, 2, 0) },
    { content: '买牛奶' },
  ];

  itFake('导出 JSON and 导出日历 save the service\'s files as downloads', async () => {
    const { page } = await h.signedIn({ username: 'amy', todos: TODOS });
    await openAccount(page);
    const [json] = await Promise.all([page.waitForEvent('download'), page.click('#export-json')]);
    assert.equal(json.suggestedFilename(), 'vetrio-export.json');
    const exported = JSON.parse(await readFile(await json.path(), 'utf8'));
    assert.deepEqual(exported.todos.map((t) => t.content).sort(), ['买牛奶', '交房租'].sort());

    const [ics] = await Promise.all([page.waitForEvent('download'), page.click('#export-ics')]);
    assert.equal(ics.suggestedFilename(), 'vetrio-export.ics');
    const calendar = await readFile(await ics.path(), 'utf8');
    assert.match(calendar, /^BEGIN:VCALENDAR\r\n/);
    assert.match(calendar, /SUMMARY:交房租/);
    // The page runs with the host bridge (stubbed) here, as in the desktop window, which saves
    // without a download bar of its own: the page says where the file went once the host says so.
    assert.equal(await page.textContent('.item-edit .status'), '正在保存到下载文件夹…');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('vetrio-host', {
      detail: { type: 'download', saved: true, name: 'vetrio-export (2).ics' },
    })));
    assert.equal(await page.textContent('.item-edit .status'), '已保存到下载文件夹：vetrio-export (2).ics');
  });

  itFake('a service without the export route says 服务不支持导出', async () => {
    const { page } = await h.signedIn({ username: 'amy' });
    await openAccount(page);
    h.service.control({ path: '/api/me/export.ics', status: 404, body: { error: '没有这个接口' }, once: true });
    await page.click('#export-ics');
    await waitForStatus(page, '服务不支持导出');
    assert.ok(await page.isVisible('#save-account'), 'still signed in, in the account view');
  });

  itFake('导入 posts the chosen file, says how many came in, and the list has them', async () => {
    const { page } = await h.signedIn({ username: 'amy', todos: [{ content: '遛狗' }] });
    await openAccount(page);
    h.service.clearRequests();
    const file = JSON.stringify({ format: 'vetrio-export', version: 1, todos: TODOS });
    await page.setInputFiles('#import-file', { name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(file) });
    await waitForStatus(page, '已导入 2 条');
    const posted = h.service.requests.find((r) => r.method === 'POST' && r.path === '/api/me/import');
    assert.equal(posted.body, file);
    assert.equal(posted.headers['content-type'], 'application/json');
    await page.click('#back');
    await page.waitForSelector('.list');
    const titles = await page.$$eval('.list h3', (items) => items.map((item) => item.textContent));
    assert.deepEqual(titles.sort(), ['买牛奶', '交房租', '遛狗'].sort());
  });

  itFake('a refused import shows the service\'s message', async () => {
    const { page } = await h.signedIn({ username: 'amy' });
    await openAccount(page);
    await page.setInputFiles('#import-file', { name: 'notes.json', mimeType: 'application/json', buffer: Buffer.from('{"notes":[]}') });
    await waitForStatus(page, '导入文件不是理迅的导出文件');
    h.service.control({ path: '/api/me/import', status: 413, body: { error: '导入文件超过 48 MiB' }, once: true });
    await page.setInputFiles('#import-file', { name: 'big.json', mimeType: 'application/json', buffer: Buffer.from('{"todos":[]}') });
    await waitForStatus(page, '导入文件超过 48 MiB');
  });
});

describe('passwords for calendar apps', () => {
  it('makes one for an app, shows it once with where to sign in, and deletes it', async () => {
    const { page } = await h.signedIn({ username: 'amy' });
    await openAccount(page);
    await page.waitForSelector('.card.app-passwords');
    assert.match(await page.textContent('.card.app-passwords'), /\/dav\/，用户名 amy/);
    await page.fill('#app-password-name', 'iPhone 提醒事项');
    await page.click('#add-app-password');
    await page.waitForSelector('.new-password code');
    const password = await page.textContent('.new-password code');
    assert.match(password, /^[0-9a-f]{4}(-[0-9a-f]{4}){7}$/);
    await page.waitForFunction(() => document.querySelectorAll('.app-passwords li').length === 1);
    assert.match(await page.textContent('.app-passwords li'), /^iPhone 提醒事项 创建于 .+ · 最近使用 从未使用/);
    // The list never carries the password itself.
    const { token } = await h.service.seed({ username: 'amy' });
    const listed = await (await fetch(`${h.localServiceUrl}/api/app-passwords`, { headers: { Authorization: `Bearer ${token}` } })).json();
    assert.ok(!JSON.stringify(listed).includes(password));

    await page.click('[data-delete-app-password]');
    await page.waitForFunction(() => document.querySelectorAll('.app-passwords li').length === 0);
    assert.equal(await page.textContent('.item-edit .status'), '已删除应用专用密码，用它的应用需要重新设置');
  });
});
