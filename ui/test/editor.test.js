// The review editor: its markup and segmented controls, the field and segment bindings, leaving
// it, and saveParsed (empty content, the busy flag, PATCH or sequential POSTs, partial failure).

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { editorBindings, saveParsed } from '../src/editor.js';
import { todoBody } from '../src/entry.js';
import { addBindings, render } from '../src/render.js';
import { dropSession } from '../src/session.js';
import { state } from '../src/state.js';
import { reviewView, seg } from '../src/views/review.js';
import { HOSTILE, answer, installPage, later, settle, stubRoutes } from './page-env.js';

onSessionRejected(dropSession);
addBindings('workspace', editorBindings);

let window;
beforeEach(() => {
  window = installPage({ stored: { server: 'https://todo.example.com', token: 'tok' } });
});

const app = () => document.getElementById('app');
const statusText = () => app().querySelector('.status')?.textContent;

function openEditor(entries, editingId = null, status = '') {
  Object.assign(state, { view: 'review', parsed: entries, editingId, status });
  render();
}

/** The markup of `view` parsed into a detached element. */
function parse(markup) {
  const holder = document.createElement('div');
  holder.innerHTML = markup;
  return holder;
}

// A browser's HTML parser drops one line break right after <textarea>, which the view writes
// there so that content beginning with a line break keeps it; happy-dom keeps it, so it is
// dropped here. (The browser tests check the real parser.)
function valueOf(control) {
  return control.tagName === 'TEXTAREA' ? control.value.replace(/^\n/, '') : control.value;
}

const writes = (calls) => calls.filter((c) => c.method !== 'GET').map((c) => [c.method, new URL(c.url).pathname, JSON.parse(c.body)]);

describe('seg', () => {
  it('draws one button per value, in order, the current one lit', () => {
    const root = parse(seg('importance', ['high', 'medium', 'low'], ['高', '中', '低'], 'low'));
    const block = root.firstElementChild;
    assert.equal(block.className, 'seg');
    assert.deepEqual(
      [...block.children].map((b) => [b.type, b.getAttribute('class'), b.dataset.seg, b.dataset.value, b.textContent]),
      [
        ['button', null, 'importance', 'high', '高'],
        ['button', null, 'importance', 'medium', '中'],
        ['button', 'on', 'importance', 'low', '低'],
      ],
    );
  });
});

describe('reviewView', () => {
  const lit = (card, field) => [...card.querySelectorAll(`[data-seg="${field}"].on`)].map((b) => b.dataset.value);

  it('draws the buttons, the status and one captioned card per entry', () => {
    const root = parse(reviewView({
      parsed: [{ content: '开会', timeText: '明天', location: '三楼', importance: 'high', necessity: 'must', note: '带电脑' }, {}],
      editingId: null,
      status: '写好后保存，手机会同步到。',
    }));
    const review = root.querySelector('.review');
    assert.deepEqual([...review.querySelectorAll('.row > button')].map((b) => [b.id, b.className, b.type, b.textContent]), [
      ['back', 'ghost', 'button', '返回'],
      ['save-parsed', 'btn', 'button', '保存'],
    ]);
    assert.equal(review.querySelector('p.status').textContent, '写好后保存，手机会同步到。');
    const cards = [...review.querySelectorAll('.card.item-edit')];
    assert.deepEqual(cards.map((c) => [c.dataset.index, c.querySelector('strong').textContent]), [['0', '事项 1'], ['1', '事项 2']]);
    const [first, second] = cards;
    assert.deepEqual(
      [...first.querySelectorAll('label.field')].map((l) => {
        const control = l.querySelector('[data-field]');
        return [l.querySelector('span').textContent, control.tagName, control.dataset.field, valueOf(control)];
      }),
      [
        ['内容', 'TEXTAREA', 'content', '开会'],
        ['时间原文', 'INPUT', 'timeText', '明天'],
        ['地点', 'INPUT', 'location', '三楼'],
        ['备注', 'INPUT', 'note', '带电脑'],
      ],
    );
    assert.equal(first.querySelector('textarea').getAttribute('rows'), '2');
    assert.deepEqual([lit(first, 'importance'), lit(first, 'necessity')], [['high'], ['must']]);
    // An entry without members: empty fields, the default choices lit.
    assert.deepEqual([...second.querySelectorAll('[data-field]')].map(valueOf), ['', '', '', '']);
    assert.deepEqual([lit(second, 'importance'), lit(second, 'necessity')], [['medium'], ['should']]);
  });

  it('says 保存修改 while an item is being edited', () => {
    const root = parse(reviewView({ parsed: [{}], editingId: 't1', status: '' }));
    assert.equal(root.querySelector('#save-parsed').textContent, '保存修改');
  });

  it('lights nothing for a rating it does not know', () => {
    const card = parse(reviewView({ parsed: [{ importance: 'urgent', necessity: 'MUST' }], editingId: 't1' }));
    assert.deepEqual([lit(card, 'importance'), lit(card, 'necessity')], [[], []]);
  });

  it('keeps texts exactly, a leading line break in the content included', () => {
    const entry = { content: '\n\n  两行\n内容 ', timeText: ' 后天 ', location: '  ', note: '\t' };
    const root = parse(reviewView({ parsed: [entry], editingId: null }));
    assert.deepEqual(
      Object.fromEntries([...root.querySelectorAll('[data-field]')].map((c) => [c.dataset.field, valueOf(c)])),
      entry,
    );
  });

  it('escapes every text of the entries and the status', () => {
    const entry = { content: HOSTILE, timeText: HOSTILE, location: HOSTILE, importance: HOSTILE, necessity: HOSTILE, note: HOSTILE };
    const markup = reviewView({ parsed: [entry], editingId: HOSTILE, status: HOSTILE });
    assert.ok(!markup.includes('<img'), 'no element made from the texts');
    assert.ok(!markup.includes('<script'));
    const root = parse(markup);
    assert.equal(root.querySelectorAll('[data-field]').length, 4);
    assert.deepEqual([...root.querySelectorAll('[data-field]')].map(valueOf), [HOSTILE, HOSTILE, HOSTILE, HOSTILE]);
    assert.equal(root.querySelector('.status').textContent, HOSTILE);
  });
});

describe('editor bindings', () => {
  it('typing mirrors the text, untrimmed, into its entry without a rebuild', () => {
    openEditor([{ content: 'a' }, { content: 'b' }]);
    const input = app().querySelector('[data-index="1"] [data-field="location"]');
    input.value = '  楼下 ';
    input.dispatchEvent(new window.Event('input', { bubbles: true }));
    assert.deepEqual(state.parsed, [{ content: 'a' }, { content: 'b', location: '  楼下 ' }]);
    assert.ok(input.isConnected, 'the field was not redrawn');
  });

  it('a segment click stores its value and redraws; text typed before stays', () => {
    openEditor([{ content: '', importance: 'medium', necessity: 'should' }]);
    const area = app().querySelector('[data-field="content"]');
    area.value = '写周报';
    area.dispatchEvent(new window.Event('input', { bubbles: true }));
    app().querySelector('[data-seg="importance"][data-value="high"]').click();
    assert.equal(state.parsed[0].importance, 'high');
    assert.equal(app().querySelector('[data-seg="importance"].on').dataset.value, 'high');
    assert.equal(valueOf(app().querySelector('[data-field="content"]')), '写周报');
    app().querySelector('[data-seg="necessity"][data-value="optional"]').click();
    assert.deepEqual(state.parsed[0], { content: '写周报', importance: 'high', necessity: 'optional' });
  });

  it('返回 shows the list and keeps entries and status', () => {
    openEditor([{ content: 'a' }], 't1', '改完后保存，手机会一起更新。');
    app().querySelector('#back').click();
    assert.deepEqual([state.view, state.editingId, state.parsed, state.status], ['list', null, [{ content: 'a' }], '改完后保存，手机会一起更新。']);
    assert.ok(app().querySelector('#capture'));
    assert.equal(statusText(), '改完后保存，手机会一起更新。');
  });

  it('Enter in a field saves nothing', async () => {
    const calls = stubRoutes({});
    openEditor([{ content: 'a' }]);
    const input = app().querySelector('[data-field="note"]');
    input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle(5);
    assert.equal(calls.length, 0);
  });
});

describe('saveParsed', () => {
  for (const [what, entries, busy] of [
    ['no entry with content', [{ content: '' }, {}], false],
    ['content of spaces alone', [{ content: ' \n\t ' }], false],
    ['no content while another write runs', [{ content: '  ' }], true],
  ]) {
    it(`asks for content: ${what}`, async () => {
      const calls = stubRoutes({});
      openEditor(entries, null, 'before');
      state.busy = busy;
      app().querySelector('#save-parsed').click();
      await settle(5);
      assert.equal(calls.length, 0);
      assert.equal(statusText(), '先写上要做的事');
      assert.equal(state.view, 'review');
      assert.equal(state.busy, busy);
    });
  }

  it('does nothing while another write runs', async () => {
    const calls = stubRoutes({});
    openEditor([{ content: 'a' }], null, 'before');
    state.busy = true;
    await saveParsed();
    assert.equal(calls.length, 0);
    assert.equal(state.status, 'before');
    assert.equal(state.view, 'review');
  });

  it('changes the item being edited with one PATCH of the first entry with content', async () => {
    let busyDuringReload;
    const calls = stubRoutes({
      'PATCH /api/todos/a%2Fb%20c': answer(200, { ok: true }),
      'GET /api/todos': () => {
        busyDuringReload = state.busy;
        return answer(200, { todos: [] });
      },
    });
    const entries = [{ content: ' ' }, { content: ' 改后 ', time: '2026-03-14T15:00:00', timeText: '', importance: 'odd' }, { content: 'x' }];
    openEditor(entries, 'a/b c');
    await saveParsed();
    // The pictures of the item are not part of a change: a service leaves absent fields alone.
    const { imageBase64, imagesBase64, ...change } = todoBody(entries[1]);
    assert.deepEqual(writes(calls), [['PATCH', '/api/todos/a%2Fb%20c', change]]);
    assert.ok(!/image/i.test(calls[0].body), calls[0].body);
    assert.deepEqual([state.view, state.editingId, state.status, state.busy], ['list', null, '已保存修改', false]);
    assert.equal(busyDuringReload, true);
    assert.equal(statusText(), '已保存修改');
  });

  it('creates new items one after another, in order, each waiting for the one before', async () => {
    const answers = [later(), later()];
    const calls = stubRoutes({ 'POST /api/todos': answers.map((a) => () => a.promise), 'GET /api/todos': answer(200, {}) });
    openEditor([{ content: '一' }, { content: '' }, { content: '二 ', location: ' ' }]);
    const saving = saveParsed();
    await settle(5);
    assert.equal(writes(calls).length, 1, 'the second waits for the first answer');
    answers[0].resolve(answer(200, { ok: true }));
    await settle(5);
    assert.equal(writes(calls).length, 2);
    answers[1].resolve(answer(200, { ok: true }));
    await saving;
    assert.deepEqual(writes(calls).map(([, , body]) => [body.content, body.location]), [['一', null], ['二', ' ']]);
    assert.deepEqual([state.view, state.status, state.busy], ['list', '已保存 2 条', false]);
  });

  it('a later POST that fails keeps only the unsaved entries, so saving again makes no duplicate', async () => {
    const created = [];
    const create = (call) => {
      created.push(JSON.parse(call.body).content);
      return answer(200, { ok: true });
    };
    const calls = stubRoutes({
      'POST /api/todos': [create, () => answer(500, { error: '服务出错' }), create, create],
      'GET /api/todos': answer(200, {}),
    });
    openEditor([{ content: '甲' }, { content: '乙' }, { content: '' }, { content: '丙' }]);
    await saveParsed();
    assert.equal(statusText(), '服务出错');
    assert.equal(state.view, 'review');
    assert.equal(state.busy, false);
    assert.deepEqual(state.parsed, [{ content: '乙' }, { content: '' }, { content: '丙' }]);
    assert.deepEqual([...app().querySelectorAll('.item-edit strong')].map((s) => s.textContent), ['事项 1', '事项 2', '事项 3']);

    await saveParsed();
    assert.deepEqual(created, ['甲', '乙', '丙']);
    assert.equal(writes(calls).length, 4);
    assert.deepEqual([state.view, state.status], ['list', '已保存 2 条']);
  });

  it('a failed PATCH keeps the editor open with its entry', async () => {
    stubRoutes({ 'PATCH /api/todos/t1': answer(404, { error: '待办不存在' }) });
    openEditor([{ content: '改' }], 't1');
    await saveParsed();
    assert.deepEqual([state.view, state.editingId, state.parsed, state.busy], ['review', 't1', [{ content: '改' }], false]);
    assert.equal(statusText(), '待办不存在');
  });

  it('a failed reload after the saves shows the list with the message', async () => {
    stubRoutes({ 'POST /api/todos': answer(200, {}), 'GET /api/todos': answer(500, { error: '列表坏了' }) });
    openEditor([{ content: '甲' }]);
    await saveParsed();
    assert.equal(state.view, 'list');
    assert.ok(app().querySelector('#capture'));
    assert.equal(statusText(), '列表坏了');
  });

  it('a 401 signs out and shows the sign-in view with the message', async () => {
    stubRoutes({ 'POST /api/todos': answer(401, { error: '登录已过期，请重新登录' }) });
    openEditor([{ content: '甲' }]);
    await saveParsed();
    assert.ok(app().querySelector('#login-form'));
    assert.equal(statusText(), '登录已过期，请重新登录');
  });

  it('entries of an editor opened anew during the save are left alone', async () => {
    const first = later();
    stubRoutes({ 'POST /api/todos': [() => first.promise, answer(500, { error: '坏了' })], 'GET /api/todos': answer(200, {}) });
    openEditor([{ content: '甲' }, { content: '乙' }]);
    const saving = saveParsed();
    const fresh = [{ content: '', importance: 'medium', necessity: 'should' }];
    state.parsed = fresh; // "详细新建" while the save runs
    first.resolve(answer(200, {}));
    await saving;
    assert.deepEqual(state.parsed, [{ content: '', importance: 'medium', necessity: 'should' }]);
  });
});

describe('the time and repeat controls', () => {
  const change = (element, value) => {
    element.value = value;
    element.dispatchEvent(new window.Event('change', { bubbles: true }));
  };

  it('draw the entry time, the quick choices, and a rule they cannot make in its words, kept', () => {
    const card = parse(reviewView({ parsed: [{ content: 'x', time: '2026-03-02T09:30:05', repeat: 'FREQ=WEEKLY;INTERVAL=2;BYDAY=FR' }], editingId: 't1' }));
    assert.deepEqual([card.querySelector('[data-time="date"]').value, card.querySelector('[data-time="clock"]').value], ['2026-03-02', '09:30']);
    assert.deepEqual([...card.querySelectorAll('[data-quick]')].map((b) => b.textContent), ['今天', '明天', '下周一', '清除']);
    const select = card.querySelector('[data-repeat]');
    assert.deepEqual([...select.options].map((o) => o.textContent), ['不重复', '每天', '工作日', '每周', '每月（这一天）', '每年', '每两周的周五（不变）']);
    assert.equal(select.querySelector('option[selected]').value, 'other');
    const weekly = parse(reviewView({ parsed: [{ content: 'x', repeat: 'FREQ=WEEKLY;BYDAY=MO,TH' }], editingId: null }));
    assert.deepEqual([...weekly.querySelectorAll('[data-weekday].on')].map((b) => b.textContent), ['周一', '周四']);
  });

  it('a create typed in words sends no timeMillis; set with the controls it does, cleared it sends null', async () => {
    const calls = stubRoutes({ 'POST /api/todos': () => answer(200, { ok: true }), 'GET /api/todos': () => answer(200, { todos: [] }) });
    const cases = [
      // [what the user does, timeMillis sent (undefined: none)]
      [() => {}, undefined],
      [() => change(app().querySelector('[data-time="date"]'), '2031-01-02'), new Date(2031, 0, 2, 9, 0).getTime()],
      [() => {
        change(app().querySelector('[data-time="clock"]'), '07:15');
        app().querySelector('[data-quick="clear"]').click();
      }, null],
    ];
    for (const [act, timeMillis] of cases) {
      openEditor([{ content: '开会', timeText: '后天上午9点', importance: 'medium', necessity: 'should' }]);
      act();
      calls.length = 0;
      await saveParsed();
      const [[, , body]] = writes(calls);
      assert.equal('timeMillis' in body, timeMillis !== undefined, JSON.stringify(body));
      assert.equal(body.timeMillis, timeMillis);
      assert.equal(body.timeText, '后天上午9点');
    }
  });

  it('an edit: the repeat choice makes its rule for the item time; weekdays go on and off, the last stays', async () => {
    const monday = new Date(2026, 0, 5, 9, 0).getTime();
    openEditor([{ content: '周会', time: '2026-01-05T09:00:00', timeMillis: monday, repeat: null }], 't1');
    change(app().querySelector('[data-repeat]'), 'weekly');
    assert.equal(state.parsed[0].repeat, 'FREQ=WEEKLY;BYDAY=MO');
    app().querySelector('[data-weekday="FR"]').click();
    assert.equal(state.parsed[0].repeat, 'FREQ=WEEKLY;BYDAY=MO,FR');
    app().querySelector('[data-weekday="MO"]').click();
    app().querySelector('[data-weekday="FR"]').click();
    assert.equal(state.parsed[0].repeat, 'FREQ=WEEKLY;BYDAY=FR', 'the last weekday stays on');
    change(app().querySelector('[data-repeat]'), 'monthly');
    assert.equal(state.parsed[0].repeat, 'FREQ=MONTHLY;BYMONTHDAY=5');
    change(app().querySelector('[data-repeat]'), 'none');
    assert.equal(state.parsed[0].repeat, null);
  });

  it('a refused rule shows the service message in the editor, which stays open', async () => {
    stubRoutes({ 'PATCH /api/todos/t1': () => answer(400, { error: '重复的待办需要一个时间' }) });
    state.editBase = { id: 't1', version: 2, body: { content: '随手记', timeMillis: null, timeText: null, location: null, importance: 'medium', necessity: 'should', note: null, repeat: null } };
    openEditor([{ content: '随手记', importance: 'medium', necessity: 'should', repeat: null }], 't1');
    change(app().querySelector('[data-repeat]'), 'daily');
    await saveParsed();
    assert.equal(state.view, 'review');
    assert.equal(statusText(), '重复的待办需要一个时间');
  });
});
