// Quick entry: a sentence from the host's capture box is captured when signed in (the event is
// cancelled, which tells the host so), and left to the box when signed out.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { startQuickEntry } from '../src/quick-entry.js';
import { state } from '../src/state.js';
import { answer, installBridge, installPage, settle, stubFetch } from './page-env.js';

describe('quick entry', () => {
  let calls;
  beforeEach(() => {
    installPage();
    installBridge();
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
});
