// Whole-view redraws keep what the user typed into the fields that the state does not mirror (the
// sign-in form and the account view), with the focus, the selection and the scroll position.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { onSessionRejected } from '../src/api.js';
import { probeServer } from '../src/health.js';
import { addBindings, render } from '../src/render.js';
import { dropSession, loginBindings, upkeepBindings } from '../src/session.js';
import { state } from '../src/state.js';
import { answer, installPage, later, settle, stubRoutes } from './page-env.js';

onSessionRejected(dropSession);
addBindings('login', loginBindings);
addBindings('login', upkeepBindings);
addBindings('workspace', upkeepBindings);

const app = () => document.getElementById('app');
const $ = (selector) => app().querySelector(selector);

beforeEach(() => {
  installPage({ stored: { server: 'https://todo.example.com', user: 'amy' } });
});

describe('the sign-in view', () => {
  it('a probe keeps the typed address, names and password, the focus and the caret', async () => {
    render();
    const health = later();
    const calls = stubRoutes({ 'GET /api/health': () => health.promise });
    $('input[name="server"]').value = 'http://vetrio.test:8790';
    $('input[name="displayName"]').value = '新名字';
    $('input[name="username"]').value = 'bob';
    $('input[name="password"]').value = 'secret1';
    $('#probe').click(); // the first redraw: "正在探活…"
    const name = $('input[name="username"]');
    name.focus();
    name.setSelectionRange(1, 1);
    health.resolve(answer(200, { ok: true }));
    await settle(5); // the second redraw: the verdict
    assert.equal(calls[0].url, 'http://vetrio.test:8790/api/health');
    assert.match(state.health, /^服务端工作正常/);
    assert.deepEqual(
      ['server', 'displayName', 'username', 'password'].map((n) => $(`input[name="${n}"]`).value),
      ['http://vetrio.test:8790', '新名字', 'bob', 'secret1'],
    );
    assert.notEqual($('input[name="username"]'), name, 'the view was redrawn');
    assert.equal(document.activeElement, $('input[name="username"]'));
    assert.equal(document.activeElement.selectionStart, 1);
    assert.equal(state.server, 'https://todo.example.com', 'nothing was taken into the state');
  });

  it('a field left as drawn follows the state', () => {
    render();
    state.username = 'carol';
    render();
    assert.equal($('input[name="username"]').value, 'carol');
  });
});

describe('the account view', () => {
  beforeEach(() => {
    Object.assign(state, { token: 'tok', view: 'account', displayName: '艾米' });
    render();
  });

  it('a redraw keeps the typed fields, the focus, the selection and the scroll position', async () => {
    stubRoutes({ 'GET /api/health': answer(200, { ok: true }) });
    const typed = { 'profile-name': '小艾', 'old-password': 'old', 'new-password': 'new-pass', 'ai-model': 'm9', 'ai-key': 'k' };
    for (const [id, value] of Object.entries(typed)) $(`#${id}`).value = value;
    $('.review').scrollTop = 140;
    $('#ai-model').focus();
    $('#ai-model').setSelectionRange(0, 2);
    await probeServer(); // redraws twice
    for (const [id, value] of Object.entries(typed)) assert.equal($(`#${id}`).value, value, id);
    assert.equal($('.review').scrollTop, 140);
    assert.equal(document.activeElement?.id, 'ai-model');
    assert.deepEqual([document.activeElement.selectionStart, document.activeElement.selectionEnd], [0, 2]);
  });

  it('leaving the view drops the typing; coming back shows the state again', () => {
    $('#profile-name').value = '小艾';
    state.view = 'list';
    render();
    state.view = 'account';
    render();
    assert.equal($('#profile-name').value, '艾米');
  });
});
