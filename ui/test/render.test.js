// render(): the screen chosen by the token, handlers from the binding tables, focus and caret.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { escapeAttr } from '../src/html.js';
import { addBinder, addBindings, render, setView, wire } from '../src/render.js';
import { state } from '../src/state.js';
import { installPage } from './page-env.js';

const clicks = [];
let binderRuns = 0;

// A workspace fixture with the two fields whose focus survives a render and one whose does not.
setView('workspace', (s) => `<form id="capture"><input id="capture-text" value="${escapeAttr(s.capture)}">
<input id="search" value="${escapeAttr(s.query)}"><input id="other" value="other text"></form>
<button data-done="a">a</button><button data-done="b">b</button>`);
addBindings('workspace', [
  ['[data-done]', 'click', (event, element) => clicks.push(element.dataset.done)],
  ['#not-drawn', 'click', () => clicks.push('never')],
]);
addBinder('workspace', () => {
  binderRuns += 1;
});

let window;
beforeEach(() => {
  window = installPage();
  clicks.length = 0;
  binderRuns = 0;
});

const app = () => document.getElementById('app');

describe('render', () => {
  it('draws the sign-in view without a token and the workspace with one', () => {
    render();
    assert.ok(app().querySelector('#login-form'));
    assert.equal(binderRuns, 0);
    state.token = 'tok';
    render();
    assert.equal(app().querySelector('#login-form'), null);
    assert.ok(app().querySelector('#capture'));
    assert.equal(binderRuns, 1);
  });

  it('attaches each table row to every matching element, once per render', () => {
    state.token = 'tok';
    render();
    render();
    for (const button of app().querySelectorAll('[data-done]')) button.click();
    assert.deepEqual(clicks, ['a', 'b']);
  });

  for (const id of ['search', 'capture-text']) {
    it(`gives the focus and the selection back to #${id}`, () => {
      state.token = 'tok';
      state.query = 'query text';
      state.capture = 'capture text';
      render();
      const field = app().querySelector(`#${id}`);
      field.focus();
      field.setSelectionRange(3, 6);
      render();
      const redrawn = app().querySelector(`#${id}`);
      assert.notEqual(redrawn, field);
      assert.equal(document.activeElement, redrawn);
      assert.equal(redrawn.selectionStart, 3);
      assert.equal(redrawn.selectionEnd, 6);
    });
  }

  it('gives the focus back to any text field the redrawn view holds', () => {
    state.token = 'tok';
    render();
    app().querySelector('#other').focus();
    render();
    assert.equal(document.activeElement?.id, 'other');
  });

  it('does not focus a field the new view lacks', () => {
    state.token = 'tok';
    render();
    app().querySelector('#search').focus();
    state.token = '';
    render();
    assert.equal(app().querySelector('#search'), null);
    assert.notEqual(document.activeElement?.id, 'search');
  });
});

describe('wire', () => {
  it('skips rows whose elements are not drawn and passes event and element', () => {
    const root = document.createElement('div');
    root.innerHTML = '<button id="go">go</button>';
    const seen = [];
    wire(root, [
      ['#go', 'click', (event, element) => seen.push([event.type, element.id])],
      ['#missing', 'click', () => seen.push('missing')],
    ]);
    root.querySelector('#go').dispatchEvent(new window.MouseEvent('click'));
    assert.deepEqual(seen, [['click', 'go']]);
  });
});
