// The sign-in view: its elements in order, texts, and escaping of everything from the state.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { state } from '../src/state.js';
import { loginView } from '../src/views/login.js';
import { HOSTILE, installPage } from './page-env.js';

function draw() {
  const app = document.getElementById('app');
  app.innerHTML = loginView(state);
  return app;
}

// A compact description of an element: tag, id, classes, type, name, placeholder, text.
function describeElement(element) {
  const parts = [element.tagName.toLowerCase()];
  if (element.id) parts.push(`#${element.id}`);
  for (const name of element.classList) parts.push(`.${name}`);
  for (const attribute of ['type', 'name', 'placeholder']) {
    if (element.hasAttribute(attribute)) parts.push(`[${attribute}=${element.getAttribute(attribute)}]`);
  }
  return parts.join('');
}

beforeEach(() => {
  installPage();
});

describe('loginView', () => {
  it('draws the form element by element', () => {
    Object.assign(state, { server: 'https://todo.example.com', displayName: '艾米', username: 'amy', status: '正在登录…' });
    const app = draw();
    const main = app.firstElementChild;
    assert.equal(describeElement(main), 'main.auth');
    assert.equal(main.children.length, 1);
    const form = main.firstElementChild;
    assert.equal(describeElement(form), 'form#login-form.panel.card');
    const rows = [...form.children].map((element) => {
      if (element.matches('label.field')) {
        const [caption, input] = element.children;
        return [describeElement(element), caption.tagName.toLowerCase(), caption.textContent, describeElement(input), input.value];
      }
      if (element.matches('.row')) return [describeElement(element), ...[...element.children].map((b) => `${describeElement(b)} ${b.textContent}`)];
      return [describeElement(element), element.textContent];
    });
    assert.deepEqual(rows, [
      ['div.brand', '理迅'],
      ['p.quiet', '每个人注册后都有自己的待办空间。同一个账号可以在手机和桌面同时使用，看不到别人的内容。'],
      ['label.field', 'span', '服务地址', 'input[type=text][name=server]', 'https://todo.example.com'],
      ['button#probe.ghost[type=button]', '探活'],
      ['button#check-update.ghost[type=button]', '检查更新'],
      ['p.health', '尚未探活'],
      ['p.health', '安装包从 GitHub Releases 下载'],
      ['label.field', 'span', '显示名', 'input[type=text][name=displayName][placeholder=注册时填写]', '艾米'],
      ['label.field', 'span', '用户名', 'input[type=text][name=username][placeholder=2 到 24 个字符]', 'amy'],
      ['label.field', 'span', '密码', 'input[type=password][name=password][placeholder=至少 6 位]', ''],
      ['div.row', 'button.btn[type=submit] 登录', 'button#register.ghost[type=button] 注册并登录'],
      ['p.status', '正在登录…'],
    ]);
  });

  const healthCases = [
    // [healthOk, health, classes, text]
    [null, '', 'health', '尚未探活'],
    [null, '正在探活…', 'health', '正在探活…'],
    [true, '服务端工作正常\n地址 x', 'health ok', '服务端工作正常\n地址 x'],
    [false, '服务端工作异常', 'health bad', '服务端工作异常'],
  ];
  for (const [healthOk, health, classes, text] of healthCases) {
    it(`health line for healthOk ${healthOk}: "${classes}"`, () => {
      Object.assign(state, { healthOk, health });
      const line = draw().querySelectorAll('p.health')[0];
      assert.equal(line.className, classes);
      assert.equal(line.textContent, text);
    });
  }

  it('shows the update message in place of the download hint', () => {
    state.update = 'GitHub 最新版是 1.4.5，当前 Windows 端已是最新。';
    assert.equal(draw().querySelectorAll('p.health')[1].textContent, state.update);
  });

  it('escapes every value from the state: no element, attribute or quote gets through', () => {
    Object.assign(state, {
      server: HOSTILE, displayName: HOSTILE, username: HOSTILE, status: HOSTILE, health: HOSTILE, update: HOSTILE,
    });
    const markup = loginView(state);
    assert.ok(!markup.includes('<img'), markup);
    assert.ok(!markup.includes('<script'), markup);
    const app = draw();
    assert.equal(app.querySelectorAll('img, script').length, 0);
    for (const name of ['server', 'displayName', 'username']) {
      const input = app.querySelector(`input[name="${name}"]`);
      assert.equal(input.value, HOSTILE, name);
      assert.deepEqual(input.getAttributeNames().sort(), ['name', 'type', 'value', ...(name === 'server' ? [] : ['placeholder'])].sort());
    }
    for (const selector of ['p.status', 'p.health']) {
      assert.equal(app.querySelector(selector).textContent, HOSTILE, selector);
    }
    assert.equal(app.querySelectorAll('p.health')[1].textContent, HOSTILE);
  });
});
