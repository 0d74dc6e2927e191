// Live changes and rescheduling in the real WebKitGTK window against the real vetrio-service:
// another device's writes reach the window over the event stream while it is left alone (no
// focus, no reload), without disturbing what the user is typing; a save over another device's
// change is not lost; WebKitGTK's own date and time fields and the words in 时间原文 move an item.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startServiceProgram } from '../../ui/e2e/real-service.mjs';
import { register, runPage, start, stop } from './driver.mjs';

const page = runPage;

/** The other device: plain HTTP calls with its own session on the same account. */
async function otherDevice(base, username) {
  const login = await fetch(`${base}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username, password: 'secret1' }),
  });
  assert.equal(login.status, 200);
  const { token } = await login.json();
  const call = async (method, path, body, headers = {}) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  };
  return { call };
}

describe('live changes in the real window', () => {
  let service;
  let host;
  let base;
  let phone;
  before(async () => {
    service = await startServiceProgram();
    base = `http://127.0.0.1:${service.port}`;
    host = await start();
    await register(host, base, 'amy');
    phone = await otherDevice(base, 'amy');
  });
  after(async () => {
    if (host) await stop(host);
    await service?.stop();
  });

  it('shows, changes and removes another device\'s items while the user types', async () => {
    // The user is in the middle of a capture; nothing of it may be lost by a redraw.
    await page(host, `
      const field = $('#capture-text');
      field.focus();
      field.value = '正在输入的一句话';
      field.setSelectionRange(2, 4);`);

    const added = await phone.call('POST', '/api/todos', { content: '手机上加的一条' });
    assert.equal(added.status, 200);
    await page(host, `await until('the new card', () => document.body.textContent.includes('手机上加的一条'));`);

    const edited = await phone.call('PATCH', `/api/todos/${added.body.todo.id}`, { content: '手机上改过的一条' });
    assert.equal(edited.status, 200);
    await page(host, `await until('the changed card', () => document.body.textContent.includes('手机上改过的一条'));`);

    assert.equal((await phone.call('DELETE', `/api/todos/${added.body.todo.id}`)).status, 200);
    await page(host, `await until('the card gone', () => !document.body.textContent.includes('手机上改过的一条'));`);

    const typing = await page(host, `
      const field = $('#capture-text');
      return [field.value, document.activeElement === field, field.selectionStart, field.selectionEnd];`);
    assert.deepEqual(typing, ['正在输入的一句话', true, 2, 4]);
  });

  it('shows the other device\'s change beside the user\'s when the editor saves over it', async () => {
    const made = await phone.call('POST', '/api/todos', { content: '评审首页', note: '带电脑' });
    const id = made.body.todo.id;
    await page(host, `
      await until('the card', () => document.querySelector('article.todo[data-open="' + args[0] + '"] h3'));
      document.querySelector('article.todo[data-open="' + args[0] + '"] h3').click();
      await until('the edit button', () => document.querySelector('article.todo[data-open="' + args[0] + '"] [data-edit]'));
      document.querySelector('article.todo[data-open="' + args[0] + '"] [data-edit]').click();
      await until('the editor', () => $('.item-edit [data-field="content"]'));
      const content = $('.item-edit [data-field="content"]');
      content.value = '评审新版首页';
      content.dispatchEvent(new Event('input', { bubbles: true }));`, [id]);

    // Meanwhile the phone changes the same item's content and its note.
    const phoneEdit = await phone.call('PATCH', `/api/todos/${id}`, { content: '评审旧版首页', note: '带投影' });
    assert.equal(phoneEdit.status, 200);

    const clashes = await page(host, `
      $('#save-parsed').click();
      await until('the clash', () => $('.clash'));
      return [...document.querySelectorAll('.clash')].map((b) => [b.dataset.clashField,
        b.querySelector('.mine').textContent, b.querySelector('.theirs').textContent]);`);
    assert.deepEqual(clashes, [['content', '我的：评审新版首页', '对方的：评审旧版首页']]);

    await page(host, `
      document.querySelector('.clash[data-clash-field="content"] [data-keep="mine"]').click();
      $('#save-parsed').click();
      await until('the saved card', () => !$('.clash') && document.body.textContent.includes('评审新版首页'));`);
    const list = await phone.call('GET', '/api/todos');
    const item = list.body.todos.find((t) => t.id === id);
    assert.deepEqual([item.content, item.note], ['评审新版首页', '带投影'], "the user's content and the phone's note");
  });

  it('moves an item with WebKitGTK\'s date and time fields, and by the words typed into 时间原文', async () => {
    const made = await phone.call('POST', '/api/todos', { content: '交电费' });
    const id = made.body.todo.id;
    const openEditor = `
      await until('the card', () => document.querySelector('article.todo[data-open="' + args[0] + '"] h3'));
      if (!document.querySelector('article.todo[data-open="' + args[0] + '"] [data-edit]')) {
        document.querySelector('article.todo[data-open="' + args[0] + '"] h3').click();
      }
      await until('the edit button', () => document.querySelector('article.todo[data-open="' + args[0] + '"] [data-edit]'));
      document.querySelector('article.todo[data-open="' + args[0] + '"] [data-edit]').click();
      await until('the editor', () => $('[data-time="date"]'));`;
    const kinds = await page(host, `${openEditor}
      return [$('[data-time="date"]').type, $('[data-time="clock"]').type];`, [id]);
    assert.deepEqual(kinds, ['date', 'time'], 'WebKitGTK keeps both as date and time fields');
    await page(host, `
      const set = (selector, value) => {
        const field = $(selector);
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new Event('change', { bubbles: true }));
      };
      set('[data-time="date"]', '2031-03-05');
      set('[data-time="clock"]', '10:45');
      $('#save-parsed').click();
      await until('the list', () => !$('[data-time="date"]'));`);
    let item = (await phone.call('GET', '/api/todos')).body.todos.find((t) => t.id === id);
    assert.equal(item.timeMillis, new Date(2031, 2, 5, 10, 45).getTime());

    // Words alone: the service reads them, and the card says what they said.
    await page(host, `${openEditor}
      const words = $('[data-field="timeText"]');
      words.value = '后天上午9点';
      words.dispatchEvent(new Event('input', { bubbles: true }));
      $('#save-parsed').click();
      await until('the card saying 后天 09:00', () =>
        document.querySelector('article.todo[data-open="' + args[0] + '"]')?.textContent.includes('后天 09:00'));`, [id]);
    item = (await phone.call('GET', '/api/todos')).body.todos.find((t) => t.id === id);
    const today = new Date();
    assert.equal(item.timeMillis, new Date(today.getFullYear(), today.getMonth(), today.getDate() + 2, 9).getTime());
  });
});
