// The account view's devices and data: the session list (loading, failure, hostile texts), ending
// the other sessions, the exports saved as downloads, and importing a file.

import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { NO_EXPORT, NO_IMPORT, REVOKE_AFTER_MS, devicesBindings, importFile, onHostDownload } from '../src/devices.js';
import { workspaceBindings } from '../src/list.js';
import { addBindings, render } from '../src/render.js';
import { dropSession } from '../src/session.js';
import { state } from '../src/state.js';
import { accountView } from '../src/views/account.js';
import {
  HOSTILE, NOW, answer, fakeTimers, installBridge, installPage, later, recordObjectUrls, settle, stubRoutes,
} from './page-env.js';

onSessionRejected(dropSession);
addBindings('workspace', workspaceBindings);
addBindings('workspace', devicesBindings);

const SERVER = 'https://todo.example.com';
// 14:05 on the fixed day of the page tests (Beijing time), and a day earlier.
const TODAY_1405 = Date.UTC(2026, 2, 14, 6, 5);
const DAY = 86400000;

let window;
beforeEach(() => {
  window = installPage();
  installBridge();
  Object.assign(state, { server: SERVER, token: 'tok', username: 'amy', userId: 'u1', displayName: '艾米', view: 'account' });
});

const app = () => document.getElementById('app');
const $ = (selector) => app().querySelector(selector);
// The session list's own requests (the view loads its app passwords beside them).
const sent = (calls) => calls.map((call) => `${call.method} ${new URL(call.url).pathname}`)
  .filter((line) => !line.includes('/api/app-passwords'));

function session(fields) {
  return { id: 's', kind: 'desktop', address: '10.0.0.2', signedInFrom: '10.0.0.2', createdAt: NOW - DAY, lastUsed: TODAY_1405, current: false, ...fields };
}

function drawn(s) {
  const holder = document.createElement('div');
  holder.innerHTML = accountView({ ...state, ...s });
  return holder.querySelector('.devices');
}

const rows = (card) => [...card.querySelectorAll('.sessions li')].map((li) => li.textContent);

describe('the session list', () => {
  it('says 正在加载… until loaded and shows a failure as its message', () => {
    assert.equal(drawn({ sessions: null }).querySelector('p.quiet').textContent, '正在加载…');
    const failed = drawn({ sessions: null, sessionsFailure: '连不上服务' });
    assert.equal(failed.querySelector('.health.bad').textContent, '连不上服务');
    assert.equal(failed.textContent.includes('正在加载…'), false);
    assert.equal(failed.querySelector('#end-others').disabled, true);
  });

  it('names each session by kind, address and last use, and marks this one 本机', () => {
    const card = drawn({
      sessions: [
        session({ kind: 'desktop', current: true }),
        session({ kind: 'browser', address: '203.0.113.9', lastUsed: TODAY_1405 - DAY }),
        session({ kind: 'other', address: '' }),
        session({ kind: 'tablet', address: null, lastUsed: null }),
      ],
    });
    assert.deepEqual(rows(card), [
      '桌面端 本机 10.0.0.2 · 最近使用 今天 14:05',
      '浏览器 203.0.113.9 · 最近使用 3月13日 14:05',
      '其他 地址不明 · 最近使用 今天 14:05',
      '其他 地址不明 · 最近使用 —',
    ]);
    assert.equal(card.querySelectorAll('.here').length, 1);
  });

  it('puts hostile texts in as text only', () => {
    const card = drawn({ sessions: [session({ kind: HOSTILE, address: HOSTILE, id: HOSTILE, current: 'yes' })], sessionsFailure: '' });
    assert.equal(card.querySelectorAll('img, script').length, 0);
    assert.deepEqual(rows(card), [`其他 ${HOSTILE} · 最近使用 今天 14:05`]);
    assert.equal(card.querySelector('.here'), null, 'only current === true is this machine');
    const failed = drawn({ sessions: null, sessionsFailure: HOSTILE });
    assert.equal(failed.querySelectorAll('img, script').length, 0);
    assert.equal(failed.querySelector('.health.bad').textContent, HOSTILE);
  });

  const buttonCases = [
    // [sessions, busy, 退出其他设备 disabled]
    [null, false, true],
    [[], false, true],
    [[session({ current: true })], false, true],
    [[session({ current: true }), session({})], false, false],
    [[session({ current: true }), session({})], true, true],
  ];
  for (const [sessions, busy, disabled] of buttonCases) {
    it(`退出其他设备 is ${disabled ? 'disabled' : 'enabled'} with ${sessions ? sessions.length : 'no'} sessions loaded${busy ? ', busy' : ''}`, () => {
      const card = drawn({ sessions, devicesBusy: busy });
      assert.equal(card.querySelector('#end-others').disabled, disabled);
      for (const id of ['export-json', 'export-ics', 'import']) assert.equal(card.querySelector(`#${id}`).disabled, busy, id);
    });
  }

  it('loads when the view opens from the menu, and a failure says the page\'s message', async () => {
    state.view = 'list';
    const first = later();
    const calls = stubRoutes({
      'GET /api/me/sessions': [() => first.promise, () => { throw new TypeError('Failed to fetch'); }],
    });
    render();
    $('#menu [data-menu="account"]').click();
    assert.equal(state.view, 'account');
    assert.equal($('.devices p.quiet').textContent, '正在加载…');
    first.resolve(answer(200, { sessions: [session({ current: true })] }));
    await settle(5);
    assert.deepEqual(rows($('.devices')), ['桌面端 本机 10.0.0.2 · 最近使用 今天 14:05']);
    assert.equal(calls[0].headers.Authorization, 'Bearer tok');

    state.view = 'list';
    render();
    $('#menu [data-menu="account"]').click();
    await settle(5);
    assert.equal($('.devices .health.bad').textContent, '连不上服务');
    assert.deepEqual(sent(calls), ['GET /api/me/sessions', 'GET /api/me/sessions']);
  });
});

describe('退出其他设备', () => {
  it('ends the others, says how many, and loads the list again', async () => {
    const calls = stubRoutes({
      'GET /api/me/sessions': [
        answer(200, { sessions: [session({ current: true }), session({ id: 'b' }), session({ id: 'c' })] }),
        answer(200, { sessions: [session({ current: true })] }),
      ],
      'POST /api/me/sessions/others/logout': answer(200, { ok: true, ended: 2 }),
    });
    render();
    state.view = 'list';
    render();
    $('#menu [data-menu="account"]').click();
    await settle(5);
    assert.equal($('#end-others').disabled, false);
    $('#end-others').click();
    await settle(5);
    assert.deepEqual(sent(calls), ['GET /api/me/sessions', 'POST /api/me/sessions/others/logout', 'GET /api/me/sessions']);
    assert.equal(calls[1].headers.Authorization, 'Bearer tok');
    assert.equal($('.item-edit .status').textContent, '已退出其他 2 台设备');
    assert.equal(rows($('.devices')).length, 1);
    assert.equal($('#end-others').disabled, true);
  });

  it('a refusal shows the service\'s message and keeps the list', async () => {
    state.sessions = [session({ current: true }), session({})];
    stubRoutes({ 'POST /api/me/sessions/others/logout': answer(500, { error: '数据库暂时不可用' }) });
    render();
    $('#end-others').click();
    await settle(5);
    assert.equal($('.item-edit .status').textContent, '数据库暂时不可用');
    assert.equal(rows($('.devices')).length, 2);
    assert.equal(state.token, 'tok');
  });
});

describe('导出', () => {
  let urls;
  let clicks;
  let clock;
  beforeEach(() => {
    urls = recordObjectUrls();
    clicks = [];
    window.HTMLAnchorElement.prototype.click = function click() {
      clicks.push({ download: this.download, href: this.href, attached: this.isConnected });
    };
  });
  afterEach(() => {
    urls.restore();
    clock?.restore();
    clock = null;
  });

  const cases = [
    // [button, path, Content-Disposition, body, file name saved]
    ['#export-json', '/api/me/export', 'attachment; filename="vetrio-export.json"', '{"todos":[]}', 'vetrio-export.json'],
    ['#export-ics', '/api/me/export.ics', 'attachment; filename="vetrio.ics"', 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', 'vetrio.ics'],
    ['#export-ics', '/api/me/export.ics', null, 'BEGIN:VCALENDAR\r\n', 'vetrio-export.ics'],
  ];
  for (const [button, path, disposition, body, filename] of cases) {
    it(`${button} saves ${path} as ${filename} and releases its address after`, async () => {
      const headers = { 'Content-Type': path.endsWith('.ics') ? 'text/calendar' : 'application/json' };
      if (disposition) headers['Content-Disposition'] = disposition;
      let saved;
      const calls = stubRoutes({ [`GET ${path}`]: new Response(body, { status: 200, headers }) });
      const created = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        saved = blob;
        return created(blob);
      };
      state.sessions = [];
      render();
      clock = fakeTimers();
      $(button).click();
      await settle(5);
      assert.deepEqual(sent(calls), [`GET ${path}`]);
      assert.equal(calls[0].headers.Authorization, 'Bearer tok');
      assert.equal(clicks.length, 1);
      assert.equal(clicks[0].download, filename);
      assert.equal(clicks[0].attached, true);
      assert.equal(await saved.text(), body);
      assert.equal($('a[download]'), null, 'the link goes once clicked');
      assert.deepEqual(urls.revoked, []);
      clock.tick(REVOKE_AFTER_MS);
      assert.deepEqual(urls.revoked, urls.created);
      assert.equal(urls.created.length, 1);
    });
  }

  it('in the desktop window, says the file went to the download folder', async () => {
    stubRoutes({
      'GET /api/me/export': new Response('{"todos":[]}', {
        status: 200,
        headers: { 'Content-Type': 'application/json', 'Content-Disposition': 'attachment; filename="vetrio-export.json"' },
      }),
    });
    globalThis.vetrioHost = { invoke: async () => '' };
    try {
      state.sessions = [];
      render();
      $('#export-json').click();
      await settle(5);
      assert.equal(clicks.length, 1);
      assert.equal(state.status, '正在保存到下载文件夹…');
      // The host tells how the save ended, with the name the file got.
      const told = (detail) => onHostDownload(new window.CustomEvent('vetrio-host', { detail }));
      told({ type: 'download', saved: true, name: 'vetrio-export (2).json' });
      assert.equal(state.status, '已保存到下载文件夹：vetrio-export (2).json');
      told({ type: 'tray', available: true });
      assert.equal(state.status, '已保存到下载文件夹：vetrio-export (2).json', 'other host events leave it');
      for (const detail of [{ type: 'download', saved: false }, { type: 'download', saved: true, name: '' }]) {
        told(detail);
        assert.equal(state.status, '没能保存到下载文件夹');
      }
    } finally {
      delete globalThis.vetrioHost;
    }
  });

  const failures = [
    [answer(404, { error: '没有这个接口' }), NO_EXPORT],
    [answer(404, ''), NO_EXPORT],
    [answer(500, { error: '导出失败' }), '导出失败'],
  ];
  for (const [response, message] of failures) {
    it(`a ${response.status} answer says ${message} and saves nothing`, async () => {
      stubRoutes({ 'GET /api/me/export': response });
      state.sessions = [];
      render();
      $('#export-json').click();
      await settle(5);
      assert.equal($('.item-edit .status').textContent, message);
      assert.deepEqual([clicks, urls.created], [[], []]);
      assert.equal(state.token, 'tok');
    });
  }
});

describe('导入', () => {
  function pick(text, name = 'backup.json') {
    const input = $('#import-file');
    Object.defineProperty(input, 'files', { value: [new window.File([text], name, { type: 'application/json' })], configurable: true });
    input.dispatchEvent(new window.Event('change'));
  }

  it('posts the file\'s text as JSON, says how many came in, and loads the items again', async () => {
    const calls = stubRoutes({
      'POST /api/me/import': answer(200, { ok: true, count: 3 }),
      'GET /api/todos': answer(200, { todos: [{ id: '1', content: '交房租' }] }),
    });
    state.sessions = [];
    render();
    const text = '{"version":1,"todos":[{"content":"交房租"}]}';
    pick(text);
    await settle(10);
    assert.deepEqual(sent(calls), ['POST /api/me/import', 'GET /api/todos']);
    assert.equal(calls[0].body, text);
    assert.equal(calls[0].headers['Content-Type'], 'application/json');
    assert.equal(calls[0].headers.Authorization, 'Bearer tok');
    assert.equal($('.item-edit .status').textContent, '已导入 3 条');
    assert.deepEqual(state.todos, [{ id: '1', content: '交房租' }]);
  });

  const refusals = [
    [413, { error: '导入文件超过 48 MiB' }, '导入文件超过 48 MiB'],
    [400, { error: '导入文件不是这个应用导出的 JSON' }, '导入文件不是这个应用导出的 JSON'],
    [404, { error: '没有这个接口' }, NO_IMPORT],
  ];
  for (const [status, body, message] of refusals) {
    it(`a ${status} shows ${message}, loads nothing and keeps the session`, async () => {
      const calls = stubRoutes({ 'POST /api/me/import': answer(status, body) });
      state.sessions = [];
      render();
      pick('{"todos":');
      await settle(10);
      assert.deepEqual(sent(calls), ['POST /api/me/import']);
      assert.equal($('.item-edit .status').textContent, message);
      assert.equal(state.token, 'tok');
    });
  }

  it('no file chosen sends nothing', async () => {
    const calls = stubRoutes({});
    await importFile({ files: [] });
    await importFile(null);
    assert.deepEqual(calls, []);
  });
});
