// Browser stories of the account view: opening it from the menu, saving display name, password and
// model settings against the fake service, a refused password change, and leaving the view.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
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

const MODEL = { baseUrl: 'https://models.example/v1', model: 'm-large', apiKey: 'key-held' };

/** A page signed in as amy (password "secret1"), with the account view open. */
async function accountPage({ displayName = '艾米' } = {}) {
  const { page, token } = await h.signedIn({
    username: 'amy',
    displayName,
    stored: { 'vetrio.aiUrl': MODEL.baseUrl, 'vetrio.aiModel': MODEL.model, 'vetrio.aiKey': seal(MODEL.apiKey) },
  });
  await page.waitForSelector('#more');
  await page.click('#more');
  await page.click('[data-menu="account"]');
  await page.waitForSelector('#save-account');
  return { page, token };
}

async function waitForStatus(page, text) {
  await page.waitForFunction((expected) => document.querySelector('.status')?.textContent === expected, text);
}

// The requests the page sent to the service (preflights left out), as "METHOD path".
function sent() {
  return h.service.requests.filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path}`);
}

function bodyOf(method, path) {
  const request = h.service.requests.find((r) => r.method === method && r.path === path);
  return request && JSON.parse(request.body);
}

async function fields(page) {
  return page.evaluate(() => Object.fromEntries(
    ['profile-name', 'old-password', 'new-password', 'ai-url', 'ai-model', 'ai-key']
      .map((id) => [id, document.getElementById(id).value]),
  ));
}

describe('account view', () => {
  it('opens from the menu with the held settings, and the sidebar stays', async () => {
    const { page } = await accountPage();
    assert.deepEqual(await fields(page), {
      'profile-name': '艾米',
      'old-password': '',
      'new-password': '',
      'ai-url': MODEL.baseUrl,
      'ai-model': MODEL.model,
      'ai-key': MODEL.apiKey,
    });
    assert.equal(await page.textContent('.item-edit strong'), '艾米');
    assert.equal(await page.getAttribute('#ai-key', 'type'), 'password');
    assert.ok(await page.isVisible('aside.side .filters'));
    assert.equal(await page.textContent('.item-edit .status'), '');
  });

  it('saves the trimmed profile without a password request when the new password is empty', async () => {
    const { page } = await accountPage();
    h.service.clearRequests();
    await page.fill('#profile-name', '  小艾  ');
    await page.fill('#old-password', 'secret1'); // ignored: no new password
    await page.fill('#ai-url', ' https://models.example/v2 ');
    await page.fill('#ai-model', '\tm-small ');
    await page.fill('#ai-key', '  key-new  ');
    await page.click('#save-account');
    await waitForStatus(page, '账号已更新');

    assert.deepEqual(sent(), ['PATCH /api/me']);
    assert.deepEqual(bodyOf('PATCH', '/api/me'), {
      displayName: '小艾',
      ai: { baseUrl: 'https://models.example/v2', model: 'm-small', apiKey: 'key-new' },
    });
    // The rebuilt view shows what the service returned; both password fields are empty.
    assert.deepEqual(await fields(page), {
      'profile-name': '小艾',
      'old-password': '',
      'new-password': '',
      'ai-url': 'https://models.example/v2',
      'ai-model': 'm-small',
      'ai-key': 'key-new',
    });
    assert.equal(await page.textContent('aside .quiet'), '小艾 · 未完成 0');
    const stored = await h.waitForStorage(page, (s) => s['vetrio.display'] === '小艾');
    assert.equal(stored['vetrio.aiUrl'], 'https://models.example/v2');
    assert.equal(stored['vetrio.aiModel'], 'm-small');
    assert.equal(stored['vetrio.aiKey'], seal('key-new'));

    // "返回" keeps the status: the list's status line goes on showing it.
    await page.click('#back');
    await page.waitForSelector('.list');
    assert.equal(await page.textContent('.list .status'), '账号已更新');
  });

  it('changes the password, a new password of spaces alone as typed', async () => {
    const { page } = await accountPage();
    h.service.clearRequests();
    await page.fill('#old-password', 'secret1');
    await page.fill('#new-password', '        ');
    await page.click('#save-account');
    await waitForStatus(page, '账号已更新');
    assert.deepEqual(sent(), ['PATCH /api/me', 'POST /api/auth/password']);
    assert.deepEqual(bodyOf('POST', '/api/auth/password'), { oldPassword: 'secret1', newPassword: '        ' });
    assert.deepEqual([await page.inputValue('#old-password'), await page.inputValue('#new-password')], ['', '']);

    // The service now takes the spaces as amy's password.
    const login = await page.evaluate(async (server) => {
      const response = await fetch(`${server}/api/auth/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ username: 'amy', password: '        ' }),
      });
      return response.status;
    }, h.serviceUrl);
    assert.equal(login, 200);
  });

  it('a refused password change shows its message, keeps the user signed in and the profile stored', async () => {
    const { page } = await accountPage();
    await page.fill('#profile-name', '小艾');
    await page.fill('#ai-key', 'key-new');
    await page.fill('#old-password', 'wrong-pass');
    await page.fill('#new-password', 'secret2');
    await page.click('#save-account');
    await waitForStatus(page, '原密码不正确'); // the fake service answers 401 with this text

    assert.ok(await page.isVisible('#save-account'), 'still in the account view');
    assert.equal(await page.textContent('aside .quiet'), '小艾 · 未完成 0');
    const stored = await h.waitForStorage(page, (s) => s['vetrio.display'] === '小艾');
    assert.equal(stored['vetrio.aiKey'], seal('key-new'));
    assert.ok(stored['vetrio.token'].length > 0, 'the session is kept');

    // A later start brings back the saved profile, not the old name and key.
    await h.reload(page);
    await page.waitForSelector('#more');
    await page.click('#more');
    await page.click('[data-menu="account"]');
    assert.equal(await page.inputValue('#profile-name'), '小艾');
    assert.equal(await page.inputValue('#ai-key'), 'key-new');
  });

  itFake('a refused profile takes nothing over and writes nothing, and keeps what was typed', async () => {
    const { page } = await accountPage();
    const before = await h.waitForStorage(page, (s) => s['vetrio.display'] === '艾米');
    h.service.control({ path: '/api/me', method: 'PATCH', status: 400, body: { error: '显示名太长' }, once: true });
    h.service.clearRequests();
    await page.fill('#profile-name', '新名字');
    await page.fill('#new-password', 'secret2');
    await page.click('#save-account');
    await waitForStatus(page, '显示名太长');
    assert.deepEqual(sent(), ['PATCH /api/me']);
    assert.equal(await page.inputValue('#profile-name'), '新名字');
    assert.equal(await page.inputValue('#new-password'), 'secret2');
    assert.equal(await page.textContent('aside .quiet'), '艾米 · 未完成 0', 'nothing taken over');
    assert.deepEqual(await h.storage(page), before);
  });

  itFake('a double click on 保存到账号 changes the password once and reports success', async () => {
    const { page } = await accountPage();
    h.service.control({ path: '/api/me', method: 'PATCH', delayMs: 400, once: true });
    h.service.clearRequests();
    await page.fill('#old-password', 'secret1');
    await page.fill('#new-password', 'secret2');
    await page.dblclick('#save-account');
    await page.waitForSelector('#save-account[disabled]');
    assert.equal(await page.textContent('#save-account'), '正在保存…');
    await waitForStatus(page, '账号已更新');
    assert.deepEqual(sent(), ['PATCH /api/me', 'POST /api/auth/password']);
    assert.equal(await page.textContent('#save-account'), '保存到账号');
    assert.equal(await page.inputValue('#new-password'), '');
  });

  it('Escape leaves the view, even from inside a field, and keeps the status', async () => {
    const { page } = await accountPage();
    await page.click('#save-account');
    await waitForStatus(page, '账号已更新');
    await page.focus('#ai-model');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.list');
    assert.equal(await page.locator('#save-account').count(), 0);
    assert.equal(await page.textContent('.list .status'), '账号已更新');
  });
});
