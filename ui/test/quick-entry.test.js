// Quick entry: a sentence from the host's capture box is captured when signed in (the event is
// cancelled, which tells the host so), and left to the box when signed out; the box is offered
// the clipboard's text by the banner's rules, and a text sent from there is not offered again.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { startQuickEntry } from '../src/quick-entry.js';
import { state } from '../src/state.js';
import { answer, installBridge, installPage, settle, stubFetch } from './page-env.js';

describe('quick entry', () => {
  let calls;
  let bridge;
  let clip;
  beforeEach(() => {
    installPage();
    clip = '';
    bridge = installBridge({ clipboard: async () => clip, commands: { quick_offer: async () => '{}' } });
    calls = stubFetch(async () => answer(200, { ok: true, count: 1, todos: [] }));
    Object.assign(state, { server: 'https://todo.example.com', token: 'tok', userId: 'u1', capture: '' });
    startQuickEntry();
  });
  const send = (text) => {
    const event = new window.CustomEvent('vetrio-host', { cancelable: true, detail: { type: 'quick-capture', text } });
    return !window.dispatchEvent(event);
  };

  it('captures the sentence when signed in, and says it took it', async () => {
    assert.equal(send('  明天下午三点开会 '), true);
    await settle();
    const ingest = calls.filter((c) => c.url.endsWith('/api/ingest'));
    assert.equal(ingest.length, 1);
    assert.equal(JSON.parse(ingest[0].body).text, '明天下午三点开会');
  });

  it('takes nothing signed out, nor a blank sentence', async () => {
    assert.equal(send('   '), false);
    state.token = '';
    assert.equal(send('买牛奶'), false);
    await settle();
    assert.equal(calls.length, 0);
  });

  const open = () => window.dispatchEvent(new window.CustomEvent('vetrio-host', { detail: { type: 'quick-open' } }));
  const offers = () => bridge.calls.filter(([command]) => command === 'quick_offer').map(([, args]) => args.text);

  it('offers the clipboard in the box once, and not again after it was sent from there', async () => {
    clip = '  周五前交季度报告\n附上数据 ';
    open();
    await settle();
    assert.deepEqual(offers(), ['周五前交季度报告\n附上数据']);
    assert.equal(send('周五前交季度报告\n附上数据'), true);
    while (!localStorage.getItem('vetrio.clip')) await settle();
    open();
    await settle();
    assert.equal(offers().length, 1, 'a text used from the box is remembered');
  });

  it('offers nothing signed out, for a text not worth it, or for an item it already is', async () => {
    state.todos = [{ id: 'a', content: '买牛奶', sourceText: '买牛奶' }];
    for (const [text, token] of [['下周一去体检', ''], ['   ', 'tok'], ['买牛奶', 'tok']]) {
      clip = text;
      state.token = token;
      open();
      await settle();
    }
    assert.deepEqual(offers(), []);
    assert.equal(bridge.calls.filter(([command]) => command === 'read_clipboard').length, 2, 'not read signed out');
  });
});
