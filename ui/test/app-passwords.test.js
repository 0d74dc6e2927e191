// The account view's passwords for calendar apps: listed when the view opens, made with a name and
// shown once, deleted; a service without them shows no card; hostile names stay text.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { appPasswordBindings } from '../src/app-passwords.js';
import { devicesBindings, openAccount } from '../src/devices.js';
import { workspaceBindings } from '../src/list.js';
import { addBindings, render } from '../src/render.js';
import { dropSession } from '../src/session.js';
import { state } from '../src/state.js';
import { HOSTILE, NOW, answer, installBridge, installPage, settle, stubRoutes } from './page-env.js';

onSessionRejected(dropSession);
addBindings('workspace', workspaceBindings);
addBindings('workspace', devicesBindings);
addBindings('workspace', appPasswordBindings);

const SERVER = 'https://todo.example.com/';

beforeEach(() => {
  installPage();
  installBridge();
  Object.assign(state, { server: SERVER, token: 'tok', username: 'amy', userId: 'u1', displayName: '艾米', view: 'list' });
});

const $ = (selector) => document.getElementById('app').querySelector(selector);
const sent = (calls) => calls
  .map((call) => `${call.method} ${new URL(call.url).pathname}${call.body ? ` ${call.body}` : ''}`)
  .filter((line) => line.includes('/api/app-passwords'));
const rows = () => [...document.querySelectorAll('.app-passwords li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim());

async function opened() {
  render();
  openAccount();
  await settle(5);
}

describe('app passwords in the account view', () => {
  it('lists them with where to sign in, makes one shown once, and deletes one', async () => {
    const made = { id: '7', name: 'iPhone 提醒事项', createdAt: NOW, lastUsed: null };
    const lists = [
      { appPasswords: [] },
      { appPasswords: [made] },
      { appPasswords: [made] },
      { appPasswords: [] },
    ];
    const calls = stubRoutes({
      'GET /api/me/sessions': () => answer(200, { sessions: [] }),
      'GET /api/app-passwords': () => answer(200, lists.shift()),
      'POST /api/app-passwords': () => answer(200, { ...made, password: 'ab12-cd34-ef56-0789' }),
      'DELETE /api/app-passwords/7': () => answer(200, { ok: true }),
    });
    await opened();
    const card = $('.card.app-passwords');
    assert.match(card.textContent, /服务器地址 https:\/\/todo\.example\.com\/dav\/，用户名 amy/);
    assert.equal(card.querySelector('p.quiet:last-of-type').textContent, '还没有应用专用密码。');

    // A name is needed first; then the password is shown this once.
    $('#add-app-password').click();
    await settle(2);
    assert.match(state.status, /起个名字/);
    $('#app-password-name').value = '  iPhone 提醒事项 ';
    $('#add-app-password').click();
    await settle(5);
    assert.equal($('.new-password code').textContent, 'ab12-cd34-ef56-0789');
    assert.deepEqual(rows(), [`iPhone 提醒事项 创建于 ${rows()[0].match(/创建于 (.+?) ·/)[1]} · 最近使用 从未使用 删除`]);

    // Opening the view again does not show it a second time.
    state.view = 'list';
    await opened();
    assert.equal($('.new-password'), null);

    document.querySelector('[data-delete-app-password="7"]').click();
    await settle(5);
    assert.equal(state.status, '已删除应用专用密码，用它的应用需要重新设置');
    assert.deepEqual(sent(calls), [
      'GET /api/app-passwords',
      'POST /api/app-passwords {"name":"iPhone 提醒事项"}',
      'GET /api/app-passwords',
      'GET /api/app-passwords',
      'DELETE /api/app-passwords/7',
      'GET /api/app-passwords',
    ]);
  });

  it('shows no card on a service without them, and a failure where the list would be', async () => {
    stubRoutes({ 'GET /api/me/sessions': () => answer(200, { sessions: [] }) }); // 404 for the rest
    await opened();
    assert.equal($('.card.app-passwords'), null);
    assert.ok($('.card.devices'), 'the rest of the view is there');

    stubRoutes({
      'GET /api/me/sessions': () => answer(200, { sessions: [] }),
      'GET /api/app-passwords': () => answer(500, { error: '服务出错了' }),
    });
    state.view = 'list';
    await opened();
    assert.equal($('.card.app-passwords .health.bad').textContent, '服务出错了');
  });

  it('draws a hostile name as text', async () => {
    stubRoutes({
      'GET /api/me/sessions': () => answer(200, { sessions: [] }),
      'GET /api/app-passwords': () => answer(200, { appPasswords: [{ id: HOSTILE, name: HOSTILE, createdAt: NOW, lastUsed: NOW }] }),
    });
    await opened();
    assert.equal(document.querySelectorAll('.app-passwords img, .app-passwords script').length, 0);
    assert.match(rows()[0], /^<img src=x onerror="alert\(1\)">'"&<\/p><script>x<\/script> 创建于/);
    assert.equal(document.querySelector('[data-delete-app-password]').dataset.deleteAppPassword, HOSTILE);
  });
});
