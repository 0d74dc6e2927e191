// The account view's markup and saving it: the profile first, then the password; what is taken
// over and stored when either request fails; "返回" back to the list.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { accountBindings, saveAccount } from '../src/account.js';
import { onSessionRejected } from '../src/api.js';
import { addBindings, render } from '../src/render.js';
import { editorBindings } from '../src/editor.js';
import { dropSession, upkeepBindings } from '../src/session.js';
import { state } from '../src/state.js';
import { savesSettled } from '../src/store.js';
import { accountView } from '../src/views/account.js';
import { HOSTILE, answer, installBridge, installPage, later, memoryStorage, sealFake, settle, stubRoutes } from './page-env.js';

// The same registrations as main.js, as far as this view needs them.
onSessionRejected(dropSession);
addBindings('workspace', upkeepBindings);
addBindings('workspace', accountBindings);
addBindings('workspace', editorBindings); // "返回" in both views

const SERVER = 'https://todo.example.com';
const HELD_AI = { baseUrl: 'https://api.x.ai/v1', model: 'grok-4.7', apiKey: 'xai-held' };

let storage;
let window;
beforeEach(() => {
  storage = memoryStorage();
  window = installPage({ storage });
  installBridge();
  Object.assign(state, {
    server: SERVER,
    token: 'tok',
    username: 'amy',
    userId: 'u1',
    displayName: '艾米',
    ai: { ...HELD_AI },
    view: 'account',
  });
});

const app = () => document.getElementById('app');
const $ = (selector) => app().querySelector(selector);

// "tag#id.class1.class2" of an element, for comparing structure compactly.
function describeElement(element) {
  const id = element.id ? `#${element.id}` : '';
  const classes = [...element.classList].map((name) => `.${name}`).join('');
  return `${element.tagName.toLowerCase()}${id}${classes}`;
}

function drawn(s = state) {
  const holder = document.createElement('div');
  holder.innerHTML = accountView(s);
  return holder.firstElementChild;
}

describe('accountView', () => {
  it('draws the view element by element', () => {
    const view = drawn({ ...state, status: '账号已更新' });
    assert.equal(describeElement(view), 'div.review');
    assert.deepEqual([...view.children].map(describeElement), ['div.row', 'div.card.item-edit', 'div.card.reminders', 'div.card.devices', 'div.card.app-passwords']);
    const back = view.querySelector('.row').children;
    assert.equal(back.length, 1);
    assert.deepEqual([describeElement(back[0]), back[0].type, back[0].textContent], ['button#back.ghost', 'button', '返回']);

    const card = view.querySelector('.item-edit');
    const parts = [...card.children].map((element) => {
      if (!element.matches('label')) return [describeElement(element), element.textContent];
      const input = element.querySelector('input');
      const caption = element.querySelector('span');
      assert.equal(element.firstElementChild, caption, 'the caption sits above its input');
      return [describeElement(element), caption.textContent, describeElement(input), input.type, input.value, input.placeholder];
    });
    assert.deepEqual(parts, [
      ['strong', '艾米'],
      ['p.quiet', '用户名 amy。这个空间里的待办只有你能看到。'],
      ['label.field', '显示名', 'input#profile-name', 'text', '艾米', ''],
      ['label.field', '当前密码', 'input#old-password', 'password', '', ''],
      ['label.field', '新密码', 'input#new-password', 'password', '', '留空则不修改'],
      ['p.quiet', '识别配置存在这个账号里，手机和桌面登录后会自动带上。'],
      ['label.field', '模型接口', 'input#ai-url', 'text', 'https://api.x.ai/v1', ''],
      ['label.field', '模型名', 'input#ai-model', 'text', 'grok-4.7', ''],
      ['label.field', 'API Key', 'input#ai-key', 'password', 'xai-held', 'xai-...'],
      ['button#probe.ghost', '探活'],
      ['button#check-update.ghost', '检查更新'],
      ['p.health', '尚未探活'],
      ['p.health', ''],
      ['button#save-account.btn', '保存到账号'],
      ['p.status', '账号已更新'],
    ]);
    for (const button of card.querySelectorAll('button')) assert.equal(button.type, 'button', button.id);
    assert.equal(view.querySelector('form'), null, 'no form: Enter submits nothing');
  });

  it('names the user by the user name when the display name is empty', () => {
    const view = drawn({ ...state, displayName: '' });
    assert.equal(view.querySelector('strong').textContent, 'amy');
    assert.equal(view.querySelector('#profile-name').value, '');
  });

  const healthCases = [
    // [healthOk, health, update, classes of the probe line, its text, update line]
    [null, '', '', 'health', '尚未探活', ''],
    [null, '正在探活…', '正在从 GitHub 检查更新…', 'health', '正在探活…', '正在从 GitHub 检查更新…'],
    [true, '服务端工作正常\n地址 x', 'GitHub 最新版是 1.4.5，当前 Windows 端已是最新。', 'health ok', '服务端工作正常\n地址 x', 'GitHub 最新版是 1.4.5，当前 Windows 端已是最新。'],
    [false, '服务端工作异常\n无法连接', '', 'health bad', '服务端工作异常\n无法连接', ''],
  ];
  for (const [healthOk, health, update, classes, shown, updateShown] of healthCases) {
    it(`shows the probe line "${classes}" and the update line after healthOk ${healthOk}`, () => {
      Object.assign(state, { healthOk, health, update });
      const lines = drawn().querySelectorAll('p.health');
      assert.deepEqual([lines[0].className, lines[0].textContent, lines[1].textContent], [classes, shown, updateShown]);
    });
  }

  it('puts hostile texts in as text only', () => {
    const ai = { baseUrl: HOSTILE, model: HOSTILE, apiKey: HOSTILE };
    const view = drawn({ ...state, displayName: HOSTILE, username: HOSTILE, ai, health: HOSTILE, update: HOSTILE, status: HOSTILE });
    assert.equal(view.querySelectorAll('img, script').length, 0);
    for (const id of ['profile-name', 'ai-url', 'ai-model', 'ai-key']) assert.equal(view.querySelector(`#${id}`).value, HOSTILE, id);
    assert.equal(view.querySelector('strong').textContent, HOSTILE);
    assert.equal(view.querySelector('.status').textContent, HOSTILE);
  });

  it('is drawn in the workspace\'s main section, beside the sidebar', () => {
    render();
    assert.ok($('section.main > .review #save-account'));
    assert.ok($('aside.side [data-menu="account"]'));
    // Both probe buttons are there, the sidebar's and the view's.
    assert.equal(app().querySelectorAll('#probe').length, 2);
  });
});

function type(values) {
  for (const [id, value] of Object.entries(values)) $(`#${id}`).value = value;
}

const sent = (calls) => calls.map((call) => `${call.method} ${new URL(call.url).pathname}`);
const PROFILE_ANSWER = { displayName: '小艾', ai: { baseUrl: 'https://models.example/v1', model: 'm2', apiKey: 'key-2' } };

describe('saveAccount', () => {
  beforeEach(() => render());

  it('sends the trimmed profile first, then both passwords as typed, and stores the answer', async () => {
    const calls = stubRoutes({
      'PATCH /api/me': answer(200, PROFILE_ANSWER),
      'POST /api/auth/password': answer(200, { ok: true }),
    });
    type({
      'profile-name': '  小艾 ',
      'old-password': ' old pass ',
      'new-password': ' new pass ',
      'ai-url': ' https://models.example/v1\t',
      'ai-model': ' m2 ',
      'ai-key': '\nkey-2  ',
    });
    $('#save-account').click();
    await settle(5);

    assert.deepEqual(sent(calls), ['PATCH /api/me', 'POST /api/auth/password']);
    assert.deepEqual(JSON.parse(calls[0].body), {
      displayName: '小艾',
      ai: { baseUrl: 'https://models.example/v1', model: 'm2', apiKey: 'key-2' },
    });
    assert.deepEqual(JSON.parse(calls[1].body), { oldPassword: ' old pass ', newPassword: ' new pass ' });
    for (const call of calls) {
      assert.equal(call.headers.Authorization, 'Bearer tok');
      assert.equal(call.headers['Content-Type'], 'application/json');
    }
    assert.equal(state.displayName, '小艾');
    assert.deepEqual(state.ai, PROFILE_ANSWER.ai);
    assert.equal(state.status, '账号已更新');

    // The rebuilt view shows what the service returned, and both password fields are empty.
    assert.equal($('.status').textContent, '账号已更新');
    assert.equal($('#profile-name').value, '小艾');
    assert.equal($('#ai-model').value, 'm2');
    assert.equal($('#old-password').value, '');
    assert.equal($('#new-password').value, '');

    await savesSettled();
    assert.equal(storage.getItem('vetrio.display'), '小艾');
    assert.equal(storage.getItem('vetrio.aiUrl'), 'https://models.example/v1');
    assert.equal(storage.getItem('vetrio.aiModel'), 'm2');
    assert.equal(storage.getItem('vetrio.aiKey'), sealFake('key-2'));
    assert.equal(storage.getItem('vetrio.token'), sealFake('tok'));
  });

  const passwordCases = [
    // [new password typed, current password typed, password request sent]
    ['', '', false],
    ['', 'current-pass', false],
    ['   ', '', true],
    ['   ', 'current-pass', true],
    ['secret2', 'secret1', true],
  ];
  for (const [newPassword, oldPassword, asked] of passwordCases) {
    it(`new password ${JSON.stringify(newPassword)}, current ${JSON.stringify(oldPassword)}: ${asked ? 'sends' : 'sends no'} password request`, async () => {
      const calls = stubRoutes({
        'PATCH /api/me': answer(200, PROFILE_ANSWER),
        'POST /api/auth/password': answer(200, { ok: true }),
      });
      type({ 'old-password': oldPassword, 'new-password': newPassword });
      await saveAccount();
      assert.deepEqual(sent(calls), asked ? ['PATCH /api/me', 'POST /api/auth/password'] : ['PATCH /api/me']);
      if (asked) assert.deepEqual(JSON.parse(calls[1].body), { oldPassword, newPassword });
      assert.equal(state.status, '账号已更新');
    });
  }

  it('sends an empty key field as an empty key', async () => {
    const calls = stubRoutes({ 'PATCH /api/me': answer(200, {}) });
    type({ 'ai-key': '   ' });
    await saveAccount();
    assert.equal(JSON.parse(calls[0].body).ai.apiKey, '');
  });

  const answerCases = [
    // [name, PATCH answer, display name then, settings then]
    ['without ai keeps the settings', { displayName: 'B' }, 'B', HELD_AI],
    ['with a partial ai replaces them whole', { displayName: 'B', ai: { model: 'm3' } }, 'B', { baseUrl: '', model: 'm3', apiKey: '' }],
    ['without displayName empties the display name', { ai: HELD_AI }, '', HELD_AI],
    ['with ai that is no record keeps the settings', { displayName: 'B', ai: 'x' }, 'B', HELD_AI],
  ];
  for (const [name, body, displayName, ai] of answerCases) {
    it(`an answer ${name}`, async () => {
      stubRoutes({ 'PATCH /api/me': answer(200, body) });
      await saveAccount();
      assert.equal(state.displayName, displayName);
      assert.deepEqual(state.ai, ai);
      await savesSettled();
      assert.equal(storage.getItem('vetrio.display'), displayName);
      assert.equal(storage.getItem('vetrio.aiModel'), ai.model);
    });
  }

  it('a refused profile takes nothing over, writes nothing and sends no password', async () => {
    const calls = stubRoutes({ 'PATCH /api/me': answer(400, { error: '显示名太长' }) });
    type({ 'profile-name': '新名字', 'ai-key': 'typed-key', 'old-password': 'a', 'new-password': 'secret2' });
    await saveAccount();
    assert.deepEqual(sent(calls), ['PATCH /api/me']);
    assert.equal(state.displayName, '艾米');
    assert.deepEqual(state.ai, HELD_AI);
    assert.equal(state.status, '显示名太长');
    await savesSettled();
    assert.deepEqual(storage.writes, []);
    // The rebuilt view keeps what was typed, so the user can correct it and save again.
    assert.equal($('.status').textContent, '显示名太长');
    assert.equal($('#profile-name').value, '新名字');
    assert.equal($('#ai-key').value, 'typed-key');
    assert.equal($('#new-password').value, 'secret2');
  });

  it('a profile request with no answer says 连不上服务, not the web view\'s error text', async () => {
    stubRoutes({ 'PATCH /api/me': () => { throw new TypeError('Failed to fetch'); } });
    await saveAccount();
    assert.equal(state.status, '连不上服务');
    assert.equal(state.token, 'tok');
    assert.deepEqual(storage.writes, []);
  });

  it('a 401 on the profile signs the user out and shows the message in the sign-in view', async () => {
    stubRoutes({ 'PATCH /api/me': answer(401, { error: '登录已过期，请重新登录' }) });
    await saveAccount();
    assert.equal(state.token, '');
    assert.equal(state.displayName, '艾米');
    assert.ok($('#login-form'));
    assert.equal($('.status').textContent, '登录已过期，请重新登录');
  });

  it('a refused password keeps the profile taken over and stored, and the user signed in', async () => {
    let refusePassword;
    const calls = stubRoutes({
      'PATCH /api/me': answer(200, PROFILE_ANSWER),
      'POST /api/auth/password': () => new Promise((resolve) => { refusePassword = resolve; }),
    });
    type({ 'old-password': 'wrong-pass', 'new-password': 'secret2' });
    const saving = saveAccount();
    await settle(5);
    assert.deepEqual(sent(calls), ['PATCH /api/me', 'POST /api/auth/password']);
    // The profile is in the store before the password change has been answered.
    await savesSettled();
    assert.equal(storage.getItem('vetrio.display'), '小艾');
    assert.equal(storage.getItem('vetrio.aiKey'), sealFake('key-2'));

    refusePassword(answer(401, { error: '原密码不正确' }));
    await saving;
    assert.equal(state.status, '原密码不正确');
    assert.equal(state.token, 'tok', 'a refusal under /api/auth/ does not sign out');
    assert.equal(state.displayName, '小艾');
    assert.deepEqual(state.ai, PROFILE_ANSWER.ai);
    assert.ok($('#save-account'));
    assert.equal($('.status').textContent, '原密码不正确');
    assert.equal($('aside .quiet').textContent, '小艾 · 未完成 0');
    await savesSettled();
    assert.equal(storage.getItem('vetrio.token'), sealFake('tok'));
    assert.equal(storage.getItem('vetrio.display'), '小艾');
  });

  it('one save at a time: a second click while the first runs sends nothing, and the button says so', async () => {
    // A double click on a password change: the second one would send the old password again,
    // be refused, and report a change that succeeded as a failure.
    const patch = later();
    const calls = stubRoutes({
      'PATCH /api/me': [() => patch.promise, answer(200, PROFILE_ANSWER)],
      'POST /api/auth/password': [answer(200, { ok: true }), answer(401, { error: '原密码不正确' })],
    });
    type({ 'old-password': 'secret1', 'new-password': 'secret2' });
    $('#save-account').click();
    await settle(5);
    assert.equal($('#save-account').disabled, true);
    assert.equal($('#save-account').textContent, '正在保存…');
    assert.equal($('#new-password').value, 'secret2', 'the redraw keeps what was typed');
    $('#save-account').click(); // a disabled button sends no click, but a fast second one may come first
    await saveAccount();
    patch.resolve(answer(200, PROFILE_ANSWER));
    await settle(10);
    assert.deepEqual(sent(calls), ['PATCH /api/me', 'POST /api/auth/password']);
    assert.equal($('.status').textContent, '账号已更新');
    assert.equal($('#save-account').disabled, false);
    assert.equal($('#save-account').textContent, '保存到账号');
  });
});

describe('返回', () => {
  it('leaves the account view for the list and keeps the status line', async () => {
    stubRoutes({ 'PATCH /api/me': answer(200, PROFILE_ANSWER) });
    render();
    await saveAccount();
    state.editingId = 'x';
    $('#back').click();
    assert.equal(state.view, 'list');
    assert.equal(state.editingId, null);
    assert.equal($('#save-account'), null);
    assert.equal($('.list .status').textContent, '账号已更新');
  });
});
