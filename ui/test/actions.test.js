// The actions on items against a stubbed service: completion toggle, deletion with undo,
// restoring, expanding, opening for editing; and the thumbnails' token and object addresses.

import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { GONE, openTodo, remove, toggle, toggleUndo, undoLast } from '../src/actions.js';
import { bindWorkspace, workspaceBindings } from '../src/list.js';
import { addBinder, addBindings, render } from '../src/render.js';
import { dropSession } from '../src/session.js';
import { state } from '../src/state.js';
import { onKey } from '../src/keys.js';
import { pictureOpen } from '../src/picture-view.js';
import { heldThumbs, releaseThumbs, thumbAllowed } from '../src/thumbs.js';
import { NOW, answer, installPage, later, recordObjectUrls, settle, stubFetch } from './page-env.js';

onSessionRejected(dropSession);
addBindings('workspace', workspaceBindings);
addBinder('workspace', bindWorkspace);

const SERVER = 'https://todo.example.com';

function fixture() {
  return [
    { id: 'a', content: '交水电费', timeMillis: NOW + 3_600_000, location: '营业厅', necessity: 'must', completedAt: null },
    { id: 'b/2 x', content: '整理书架', note: null, sourceText: '整理书架吧', completedAt: 0 },
    { id: 'c', content: '买牛奶', completedAt: NOW - 5000, importance: 'high' },
  ];
}

// The fake service: answers by "METHOD path" from `routes`, else serves `served` for the list.
let routes;
let served;
let calls;
function service() {
  calls = stubFetch((call) => {
    const url = new URL(call.url);
    const key = `${call.method} ${url.pathname}`;
    if (key in routes) {
      const route = routes[key];
      return typeof route === 'function' ? route(call) : route;
    }
    if (key === 'GET /api/todos') return answer(200, { todos: served });
    return answer(404, { error: '没有这个接口' });
  });
}

let window;
beforeEach(() => {
  window = installPage();
  Object.assign(state, { token: 'tok', server: SERVER, username: 'amy', todos: fixture() });
  routes = {};
  served = fixture();
  service();
  render();
});

const app = () => document.getElementById('app');
const shownIds = () => [...app().querySelectorAll('article.todo')].map((a) => a.dataset.open);
const countOf = (filter) => app().querySelector(`[data-filter="${filter}"] em`).textContent;
const statusText = () => app().querySelector('.status').textContent;
const sent = () => calls.map((c) => `${c.method} ${new URL(c.url).pathname}${c.body ? ` ${c.body}` : ''}`);

describe('toggle', () => {
  it('moves the item and its counts before the service answers, and keeps the change on success', async () => {
    const patch = later();
    routes['PATCH /api/todos/a'] = () => patch.promise;
    const done = toggle('a', true);
    assert.deepEqual(shownIds(), ['b/2 x']);
    assert.equal(countOf('done'), '2');
    assert.equal(state.todos[0].completedAt, NOW);
    assert.deepEqual(sent(), [`PATCH /api/todos/a {"completedAt":${NOW}}`]);
    assert.equal(calls[0].headers.Authorization, 'Bearer tok');
    patch.resolve(answer(200, { ok: true }));
    await done;
    assert.equal(calls.length, 1, 'no reload after success');
    assert.equal(state.todos[0].completedAt, NOW);
  });

  it('reopens with null and percent-encodes the id as one path segment', async () => {
    state.filter = 'done';
    routes['PATCH /api/todos/c'] = answer(200, {});
    await toggle('c', false);
    assert.deepEqual(sent(), ['PATCH /api/todos/c {"completedAt":null}']);
    assert.equal(state.todos[2].completedAt, null);
    routes['PATCH /api/todos/b%2F2%20x'] = answer(200, {});
    await toggle('b/2 x', true);
    assert.equal(new URL(calls[1].url).pathname, '/api/todos/b%2F2%20x');
  });

  it('shows a refusal and reloads the service state of the item', async () => {
    routes['PATCH /api/todos/a'] = answer(409, { error: '已被手机改动' });
    await toggle('a', true);
    assert.deepEqual(sent().map((s) => s.split(' ').slice(0, 2).join(' ')), ['PATCH /api/todos/a', 'GET /api/todos']);
    assert.equal(statusText(), '已被手机改动');
    assert.deepEqual(shownIds(), ['a', 'b/2 x']);
    assert.equal(countOf('done'), '1');
  });

  it('when the reload fails too, draws the item as it was and keeps the first message', async () => {
    routes['PATCH /api/todos/a'] = answer(409, { error: '已被手机改动' });
    routes['GET /api/todos'] = answer(500, { error: '服务忙' });
    await toggle('a', true);
    assert.equal(state.todos[0].completedAt, null);
    assert.equal(statusText(), '已被手机改动');
    assert.deepEqual(shownIds(), ['a', 'b/2 x']);
  });

  it('does nothing for an unknown item or while busy', async () => {
    await toggle('zzz', true);
    state.busy = true;
    await toggle('a', true);
    assert.deepEqual(calls, []);
    assert.equal(state.todos[0].completedAt, null);
  });
});

describe('remove', () => {
  it('holds busy until the reload, blocks toggles meanwhile, then offers the undo', async () => {
    const reply = later();
    routes['DELETE /api/todos/b%2F2%20x'] = () => reply.promise;
    served = fixture().filter((t) => t.id !== 'b/2 x');
    const removing = remove('b/2 x');
    assert.equal(state.busy, true);
    await toggle('a', true);
    await remove('a');
    assert.equal(state.todos[0].completedAt, null);
    assert.deepEqual(sent(), ['DELETE /api/todos/b%2F2%20x']);
    reply.resolve(answer(200, { ok: true }));
    await removing;
    assert.equal(state.busy, false);
    assert.deepEqual(state.undo, fixture()[1]);
    assert.notEqual(state.undo, state.todos[1]);
    assert.equal(statusText(), '已删除，可撤销');
    assert.equal(app().querySelector('.undo span').textContent, '已删除「整理书架」');
    assert.deepEqual(shownIds(), ['a']);
  });

  it('a refused deletion leaves the item, sets no undo and shows the message', async () => {
    routes['DELETE /api/todos/a'] = answer(404, { error: '待办不存在' });
    await remove('a');
    assert.equal(state.undo, null);
    assert.equal(state.busy, false);
    assert.equal(statusText(), '待办不存在');
    assert.deepEqual(shownIds(), ['a', 'b/2 x']);
  });

  it('a failed reload after the deletion shows its message and keeps the undo', async () => {
    routes['DELETE /api/todos/a'] = answer(200, {});
    routes['GET /api/todos'] = answer(500, {});
    await remove('a');
    assert.equal(statusText(), '服务出错');
    assert.equal(state.undo.id, 'a');
    assert.equal(state.busy, false);
  });

  it('a 401 ends the session and shows the sign-in view with the message', async () => {
    routes['DELETE /api/todos/a'] = answer(401, { error: '登录已过期，请重新登录' });
    await remove('a');
    assert.equal(state.token, '');
    assert.ok(app().querySelector('#login-form'));
    assert.equal(statusText(), '登录已过期，请重新登录');
  });

  it('after two deletions only the second is offered', async () => {
    routes['DELETE /api/todos/a'] = answer(200, {});
    routes['DELETE /api/todos/c'] = answer(200, {});
    await remove('a');
    await remove('c');
    assert.equal(state.undo.id, 'c');
  });
});

describe('undo of a deletion', () => {
  it('restores once through the service (same id, nothing re-created); a second click before the answer does nothing', async () => {
    state.undo = { ...fixture()[1] };
    render();
    const reply = later();
    routes['POST /api/todos/b%2F2%20x/restore'] = () => reply.promise;
    const first = undoLast();
    app().querySelector('#undo').click();
    await undoLast();
    reply.resolve(answer(200, { ok: true, todo: fixture()[1] }));
    await first;
    assert.deepEqual(sent(), ['POST /api/todos/b%2F2%20x/restore', 'GET /api/todos']);
    assert.equal(calls[0].body, undefined, 'no body: the service has every field');
    assert.equal(state.undo, null);
    assert.equal(statusText(), '已恢复');
    assert.equal(app().querySelector('.undo'), null);
  });

  it('an item the service can no longer restore (404) says so and offers nothing more', async () => {
    state.undo = { ...fixture()[0] };
    routes['POST /api/todos/a/restore'] = answer(404, { error: 'not found' });
    await undoLast();
    assert.equal(state.undo, null);
    assert.equal(statusText(), GONE);
    assert.equal(app().querySelector('.undo'), null);
  });

  it('another failure puts the record back and shows the message', async () => {
    const record = { ...fixture()[0] };
    state.undo = record;
    routes['POST /api/todos/a/restore'] = answer(500, { error: '服务忙' });
    await undoLast();
    assert.equal(state.undo, record);
    assert.equal(statusText(), '服务忙');
    assert.equal(app().querySelector('.undo span').textContent, '已删除「交水电费」');
  });

  it('a restore answered 401 does not bring the record back into the signed-out state', async () => {
    state.undo = { ...fixture()[0] };
    routes['POST /api/todos/a/restore'] = answer(401, { error: '登录已过期，请重新登录' });
    await undoLast();
    assert.equal(state.undo, null);
    assert.ok(app().querySelector('#login-form'));
  });

  it('a failed reload after the restore shows its message', async () => {
    state.undo = { ...fixture()[0] };
    routes['POST /api/todos/a/restore'] = answer(200, { ok: true });
    routes['GET /api/todos'] = answer(502, { error: '网关错误' });
    await undoLast();
    assert.equal(state.undo, null);
    assert.equal(statusText(), '网关错误');
  });
});

describe('undo of a completion or reopening', () => {
  it('keeps what to send back: the old completedAt, or for a repeating item moved on its old time', () => {
    const item = { id: 'r', content: '晨跑', timeMillis: 100, completedAt: null };
    const cases = [
      // [done, before, answer, undoOf]
      [true, null, { ok: true, todo: { ...item, completedAt: 5 } }, { kind: 'complete', completedAt: null }],
      [false, 7, { ok: true, todo: item }, { kind: 'reopen', completedAt: 7 }],
      [true, null, null, { kind: 'complete', completedAt: null }],
      [true, null, { ok: true, advancedFrom: 100, todo: { ...item, timeMillis: 200, lastCompletedAt: 150 } }, { kind: 'advance', timeMillis: 100, next: 200 }],
      // an advance without the item in the answer cannot be shown: plain undo
      [true, null, { ok: true, advancedFrom: 100 }, { kind: 'complete', completedAt: null }],
    ];
    for (const [done, before, reply, undoOf] of cases) {
      const record = toggleUndo(item, done, before, reply);
      assert.deepEqual(record, { ...item, undoOf }, JSON.stringify(reply));
      assert.notEqual(record, item);
    }
  });

  it('completing offers 撤销, which sends completedAt back; reopening likewise', async () => {
    routes['PATCH /api/todos/a'] = (call) => answer(200, { ok: true, todo: { ...fixture()[0], ...JSON.parse(call.body), version: 3 } });
    await toggle('a', true);
    assert.equal(app().querySelector('.undo span').textContent, '已完成「交水电费」');
    served = fixture();
    await undoLast();
    assert.deepEqual(sent(), [`PATCH /api/todos/a {"completedAt":${NOW}}`, 'PATCH /api/todos/a {"completedAt":null}', 'GET /api/todos']);
    assert.equal(calls[1].headers['If-Match'], undefined);
    assert.equal(statusText(), '已撤销');
    assert.equal(app().querySelector('.undo'), null);

    calls.length = 0;
    routes['PATCH /api/todos/c'] = (call) => answer(200, { ok: true, todo: { ...fixture()[2], ...JSON.parse(call.body) } });
    await toggle('c', false);
    assert.equal(app().querySelector('.undo span').textContent, '已重新打开「买牛奶」');
    await undoLast();
    assert.deepEqual(sent().slice(0, 2), ['PATCH /api/todos/c {"completedAt":null}', `PATCH /api/todos/c {"completedAt":${NOW - 5000}}`]);
  });

  it('a repeating item moved on shows its next time, and 撤销 puts its time back', async () => {
    const next = NOW + 86_400_000 + 3_600_000;
    routes['PATCH /api/todos/a'] = answer(200, {
      ok: true, advancedFrom: fixture()[0].timeMillis, todo: { ...fixture()[0], repeat: 'FREQ=DAILY', timeMillis: next, completedAt: null, lastCompletedAt: NOW },
    });
    await toggle('a', true);
    assert.equal(state.todos[0].timeMillis, next);
    assert.equal(state.todos[0].completedAt, null);
    assert.deepEqual(shownIds(), ['a', 'b/2 x'], 'still open');
    assert.match(app().querySelector('.undo span').textContent, /^已完成本次，下次 明天 \d\d:\d\d$/);
    await undoLast();
    assert.equal(sent()[1], `PATCH /api/todos/a {"timeMillis":${fixture()[0].timeMillis}}`);
  });

  it('a failed undo keeps the record for another try', async () => {
    routes['PATCH /api/todos/a'] = answer(200, { ok: true, todo: { ...fixture()[0], completedAt: NOW } });
    await toggle('a', true);
    const record = state.undo;
    routes['PATCH /api/todos/a'] = answer(404, { error: '待办不存在' });
    await undoLast();
    assert.equal(state.undo, record);
    assert.equal(statusText(), '待办不存在');
  });
});

describe('cards', () => {
  it('a click on the card expands and collapses it; checkbox, delete and edit clicks do not', async () => {
    routes['PATCH /api/todos/a'] = answer(200, {});
    routes['DELETE /api/todos/a'] = answer(409, { error: 'no' });
    const card = () => app().querySelector('[data-open="a"]');
    card().querySelector('h3').click();
    assert.equal(state.expandedId, 'a');
    assert.ok(card().classList.contains('open'));
    card().querySelector('.tags').click();
    assert.equal(state.expandedId, null);
    assert.ok(!card().classList.contains('open'));

    card().querySelector('[data-delete]').click();
    await settle();
    assert.equal(state.expandedId, null);
    card().querySelector('h3').click();
    card().querySelector('[data-done]').click();
    await settle();
    assert.equal(state.expandedId, 'a');
    assert.notEqual(state.todos[0].completedAt, null);
  });

  it('the edit button opens the item in the review editor', () => {
    state.expandedId = 'b/2 x';
    render();
    app().querySelector('[data-edit]').click();
    assert.equal(state.view, 'review');
    assert.equal(state.expandedId, 'b/2 x');
  });
});

describe('openTodo', () => {
  it('hands the editor one entry from the item', () => {
    state.todos.push({ id: 'd', content: '看牙', timeMillis: Date.UTC(2026, 2, 14, 7, 0, 5), importance: 'low' });
    openTodo('d');
    assert.equal(state.editingId, 'd');
    assert.deepEqual(state.parsed, [{
      content: '看牙', timeText: '', time: '2026-03-14T15:00:05', location: '', importance: 'low', necessity: undefined, note: '',
      timeMillis: Date.UTC(2026, 2, 14, 7, 0, 5),
    }]);
    assert.equal(state.view, 'review');
    assert.equal(state.status, '改完后保存，手机会一起更新。');
  });

  it('does nothing for an unknown item, and opens while busy', () => {
    openTodo('zzz');
    assert.equal(state.view, 'list');
    state.busy = true;
    openTodo('b/2 x');
    assert.equal(state.view, 'review');
    assert.equal(state.parsed[0].time, '');
  });
});

describe('thumbnails', () => {
  const ALLOWED = [
    ['https://todo.example.com/api/images/1', SERVER, true],
    ['https://todo.example.com//evil.example/x', SERVER, true],
    ['https://todo.example.com/v1/img/1', 'https://todo.example.com/v1', true],
    ['https://todo.example.com.evil.example/x', SERVER, false],
    ['https://todo.example.com@evil.example/x', SERVER, false],
    ['https://todo.example.com:8443/x', SERVER, false],
    ['https://todo.example.com', SERVER, false],
    ['https://todo.example.comx', SERVER, false],
    ['/api/images/1', '', false],
    ['x/api/images/1', 'x', false],
  ];
  for (const [address, base, allowed] of ALLOWED) {
    it(`${address} from ${base || '(no address)'}: ${allowed ? 'fetched' : 'refused'}`, () => {
      assert.equal(thumbAllowed(address, base), allowed);
    });
  }

  let revoked;
  let created;
  let objectUrls;
  beforeEach(() => {
    objectUrls = recordObjectUrls();
    ({ created, revoked } = objectUrls);
  });
  afterEach(() => {
    objectUrls.restore();
    document.getElementById('app').innerHTML = '';
    releaseThumbs();
  });

  function withImages(paths) {
    state.todos = [{ id: 'p', content: '图', imageUrls: paths }];
    routes['GET /api/images/ok'] = () => new Response(new Uint8Array([137, 80, 78, 71]), { status: 200 });
    routes['GET /api/images/gone'] = answer(401, { error: '登录已过期，请重新登录' });
  }

  it('fetches service paths with the token, leaves failed and foreign ones empty, and keeps the session', async () => {
    withImages(['/api/images/ok', '/api/images/gone', '.evil.example/x', '@evil.example/x']);
    state.server = `${SERVER}/`;
    render();
    await settle(20);
    const fetched = calls.filter((c) => c.url.includes('/api/images/'));
    assert.deepEqual(fetched.map((c) => [c.url, c.headers.Authorization]), [
      [`${SERVER}/api/images/ok?size=thumb`, 'Bearer tok'],
      [`${SERVER}/api/images/gone?size=thumb`, 'Bearer tok'],
    ]);
    assert.ok(calls.every((c) => new URL(c.url).host === 'todo.example.com'));
    const sources = [...app().querySelectorAll('img.thumb')].map((img) => img.getAttribute('src'));
    assert.equal(sources[0], created[0]);
    assert.match(sources[0], /^blob:/);
    assert.deepEqual(sources.slice(1), [null, null, null]);
    assert.equal(state.token, 'tok');
  });

  it('fetches each picture once while its item is loaded and releases it when the item leaves or the session ends', async () => {
    withImages(['/api/images/ok']);
    state.todos.push({ id: 'q', content: '图二', imageUrl: '/api/images/ok' });
    render();
    await settle(20);
    const fetches = () => calls.filter((c) => c.url.includes('/api/images/')).length;
    assert.equal(fetches(), 2, 'one fetch per item and path');
    const [first, second] = created;
    render();
    app().querySelector('#search').dispatchEvent(new window.Event('input', { bubbles: true }));
    app().querySelector('article[data-open="p"] h3').click(); // expanded: that card is drawn anew
    await settle(20);
    assert.equal(fetches(), 2, 'redraws, a keystroke and an expand fetch nothing');
    assert.deepEqual([...app().querySelectorAll('img.thumb')].map((img) => img.getAttribute('src')), [first, second]);
    assert.deepEqual(revoked, []);
    state.todos = state.todos.filter((todo) => todo.id !== 'q');
    render();
    assert.deepEqual(revoked, [second], 'the item that left the list');
    assert.equal(heldThumbs(), 1);
    state.token = '';
    render(); // the sign-in view
    releaseThumbs();
    assert.deepEqual(revoked, [second, first]);
    assert.equal(heldThumbs(), 0);
  });

  describe('the full picture', () => {
    const overlay = () => document.querySelector('.picture-view');
    const press = (key) => onKey({ key, metaKey: false, ctrlKey: false, altKey: false, preventDefault() {} });
    const fullFetches = () => calls.filter((c) => c.url.includes('/api/images/') && !c.url.includes('size=thumb'));

    async function opened() {
      withImages(['/api/images/ok']);
      render();
      await settle(20);
      app().querySelector('[data-picture]').click();
      await settle(20);
    }

    it('a click on a thumbnail shows it over the page, fetched with the token, and leaves the card as it was', async () => {
      await opened();
      assert.deepEqual(fullFetches().map((c) => [c.url, c.headers.Authorization]), [[`${SERVER}/api/images/ok`, 'Bearer tok']]);
      assert.equal(state.expandedId ?? null, null, 'the card was not opened');
      const shown = overlay();
      assert.ok(shown && !app().contains(shown), 'beside #app, so redraws keep it');
      assert.equal(shown.getAttribute('role'), 'dialog');
      assert.equal(document.activeElement, shown);
      const full = shown.querySelector('img.picture-full');
      assert.equal(full.getAttribute('src'), created.at(-1));
      assert.match(full.getAttribute('src'), /^blob:/);
      render();
      assert.ok(overlay(), 'a full render keeps it');
    });

    for (const [how, close] of [
      ['Escape', () => press('Escape')],
      ['a click on it', () => overlay().querySelector('img').click()],
      ['its close button', () => overlay().querySelector('.picture-close').click()],
      ['the end of the session', () => releaseThumbs()],
    ]) {
      it(`closes on ${how}, releasing its address and giving the focus back`, async () => {
        await opened();
        const address = created.at(-1);
        const opener = app().querySelector('[data-picture]');
        close();
        assert.equal(overlay(), null);
        assert.equal(pictureOpen(), false);
        assert.ok(revoked.includes(address));
        if (how !== 'the end of the session') assert.equal(document.activeElement, opener);
      });
    }

    it('takes the keys while it is shown: Escape closes it alone, and the list stays as it is', async () => {
      state.expandedId = 'p';
      await opened();
      press('n');
      assert.notEqual(document.activeElement?.id, 'capture-text');
      press('Escape');
      assert.equal(overlay(), null);
      assert.equal(state.expandedId, 'p', 'the first Escape only closed the picture');
    });

    it('says so when the picture cannot be fetched, and fetches nothing for an address off the service', async () => {
      withImages(['/api/images/gone', '@evil.example/x']);
      render();
      await settle(20);
      const [gone, foreign] = app().querySelectorAll('[data-picture]');
      gone.click();
      await settle(20);
      assert.equal(overlay().querySelector('.picture-note').textContent, '原图载入失败');
      assert.equal(overlay().querySelector('img'), null);
      assert.equal(state.token, 'tok', 'a refused picture does not end the session');
      press('Escape');
      const before = calls.length;
      foreign.click();
      await settle(20);
      assert.equal(overlay(), null);
      assert.equal(calls.length, before);
    });
  });
});
