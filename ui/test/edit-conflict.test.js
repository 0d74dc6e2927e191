// Saving an edit when another device changed or deleted the item meanwhile: only the changed
// fields go, over the version the editor opened at; a 412 shows each clashing field with both
// versions and a choice, sends the user's other changes again, and drops nothing unseen; a 404
// offers the user's version as a new item. Completing and deleting send no If-Match.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { openTodo, remove, toggle } from '../src/actions.js';
import { onSessionRejected } from '../src/api.js';
import { CHOOSE, CHOOSE_FIRST, MERGED, editorBindings, saveParsed } from '../src/editor.js';
import { addBindings } from '../src/render.js';
import { dropSession } from '../src/session.js';
import { state } from '../src/state.js';
import { answer, installPage, stubRoutes } from './page-env.js';

onSessionRejected(dropSession);
addBindings('workspace', editorBindings);

const ITEM = {
  id: 't1', content: '买牛奶', timeMillis: null, timeText: null, location: null, importance: 'medium',
  necessity: 'should', note: '两瓶', completedAt: null, version: 3,
};

let window;
beforeEach(() => {
  window = installPage({ stored: { server: 'https://todo.example.com', token: 'tok' } });
  state.todos = [{ ...ITEM }];
});

const app = () => document.getElementById('app');
const patches = (calls) => calls.filter((c) => c.method === 'PATCH').map((c) => [c.headers['If-Match'], JSON.parse(c.body)]);

// Types `value` into the editor's field `field`, as a user does.
function type(field, value) {
  const control = app().querySelector(`.item-edit [data-field="${field}"]`);
  control.value = value;
  control.dispatchEvent(new window.Event('input', { bubbles: true }));
}

const refused = (todo) => answer(412, { error: '这条待办已在其他设备上改过', todo });
const saved = (todo) => answer(200, { ok: true, todo });

describe('saving over the version opened at', () => {
  it('sends only the changed fields with If-Match; nothing changed sends nothing', async () => {
    const calls = stubRoutes({ 'PATCH /api/todos/t1': saved({ ...ITEM, version: 4 }), 'GET /api/todos': answer(200, { todos: [], version: 4 }) });
    openTodo('t1');
    type('location', '超市');
    await saveParsed();
    assert.deepEqual(patches(calls), [['"3"', { location: '超市' }]]);
    assert.equal(state.status, '已保存修改');

    state.todos = [{ ...ITEM }];
    openTodo('t1');
    await saveParsed();
    assert.equal(patches(calls).length, 1);
    assert.equal(state.view, 'list');
  });

  // [the choice, what the second save sends]
  const ways = [
    ['theirs', { location: '超市' }],
    ['mine', { content: '买豆浆', location: '超市' }],
  ];
  for (const [choice, second] of ways) {
    it(`a clash shows both versions; with "${choice === 'mine' ? '保留我的' : '用对方的'}" the save sends ${JSON.stringify(second)} over the new version`, async () => {
      const theirs = { ...ITEM, content: '买酸奶', necessity: 'must', version: 5 };
      const calls = stubRoutes({
        'PATCH /api/todos/t1': [refused(theirs), saved({ ...theirs, version: 6 })],
        'GET /api/todos': answer(200, { todos: [], version: 6 }),
      });
      openTodo('t1');
      type('content', '买豆浆');
      type('location', '超市');
      await saveParsed();
      assert.equal(state.view, 'review');
      assert.equal(state.status, CHOOSE);
      const clash = app().querySelector('.clash[data-clash-field="content"]');
      assert.deepEqual([clash.querySelector('.mine').textContent, clash.querySelector('.theirs').textContent], ['我的：买豆浆', '对方的：买酸奶']);
      assert.equal(app().querySelectorAll('.clash').length, 1, 'one clash: the place was changed here only');
      assert.equal(app().querySelector('.item-edit [data-seg="necessity"].on').dataset.value, 'must', "the other device's own change shows");
      assert.equal(app().querySelector('.clashes .quiet').textContent, '其他设备还改了必要性，已填在下面。');
      assert.equal(app().querySelector('.item-edit [data-field="location"]').value, '超市', 'the user\'s other change stays');

      await saveParsed(); // not chosen yet
      assert.equal(state.status, CHOOSE_FIRST);
      assert.equal(patches(calls).length, 1);

      app().querySelector(`.clash [data-keep="${choice}"]`).click();
      assert.equal(app().querySelector('.item-edit [data-field="content"]').value.replace(/^\n/, ''), choice === 'mine' ? '买豆浆' : '买酸奶');
      assert.ok(app().querySelector(`.clash [data-keep="${choice}"]`).classList.contains('on'));
      await saveParsed();
      assert.deepEqual(patches(calls), [['"3"', { content: '买豆浆', location: '超市' }], ['"5"', second]]);
      assert.deepEqual([state.view, state.status, state.conflict], ['list', MERGED, null]);
    });
  }

  it('without a clash the changes are sent again over the new version at once', async () => {
    const theirs = { ...ITEM, note: '三瓶', version: 7 };
    const calls = stubRoutes({
      'PATCH /api/todos/t1': [refused(theirs), saved({ ...theirs, version: 8 })],
      'GET /api/todos': answer(200, { todos: [], version: 8 }),
    });
    openTodo('t1');
    type('content', '买豆浆');
    await saveParsed();
    assert.deepEqual(patches(calls), [['"3"', { content: '买豆浆' }], ['"7"', { content: '买豆浆' }]]);
    assert.equal(state.status, MERGED, 'the other device\'s note was kept, and the status says so');
    assert.equal(state.parsed[0].note, '三瓶');
  });

  it('an item deleted elsewhere says so and saves the user\'s version as a new item', async () => {
    const calls = stubRoutes({
      'PATCH /api/todos/t1': answer(404, { error: '待办不存在' }),
      'POST /api/todos': answer(200, { ok: true }),
      'GET /api/todos': answer(200, { todos: [], version: 9 }),
    });
    openTodo('t1');
    type('content', '买豆浆');
    await saveParsed();
    assert.equal(state.view, 'review');
    assert.match(app().querySelector('.gone').textContent, /已在其他设备上删除/);
    app().querySelector('#save-as-new').click();
    await new Promise((resolve) => setTimeout(resolve, 10));
    const post = calls.find((c) => c.method === 'POST');
    assert.deepEqual([JSON.parse(post.body).content, JSON.parse(post.body).note, post.headers['If-Match']], ['买豆浆', '两瓶', undefined]);
    assert.deepEqual([state.view, state.status], ['list', '已另存为新待办']);
  });
});

describe('single writes', () => {
  it('completing and deleting send no If-Match', async () => {
    const calls = stubRoutes({
      'PATCH /api/todos/t1': answer(200, { ok: true }),
      'DELETE /api/todos/t1': answer(200, { ok: true }),
      'GET /api/todos': answer(200, { todos: [{ ...ITEM }], version: 4 }),
    });
    await toggle('t1', true);
    await remove('t1');
    const writes = calls.filter((c) => c.method !== 'GET');
    assert.deepEqual(writes.map((c) => [c.method, c.headers['If-Match']]), [['PATCH', undefined], ['DELETE', undefined]]);
    assert.deepEqual(Object.keys(JSON.parse(writes[0].body)), ['completedAt']);
  });
});
