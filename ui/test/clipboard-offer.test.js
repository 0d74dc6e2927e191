// The clipboard offer: when a text is read and offered, what is remembered in "vetrio.clip", the
// banner, and accepting or passing over an offer (also while another write runs).

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { beforeEach, describe, it } from 'node:test';
import { captureBindings } from '../src/capture.js';
import { clipboardBindings, offerClipboard, rememberPasted, useClipboard } from '../src/clipboard.js';
import { clipSignature } from '../src/clipboard-text.js';
import { addBindings, render } from '../src/render.js';
import { state } from '../src/state.js';
import { beginWrite } from '../src/writes.js';
import { clipboardBanner } from '../src/views/clipboard-banner.js';
import { HOSTILE, answer, installBridge, installPage, later, memoryStorage, settle, stubFetch } from './page-env.js';

addBindings('workspace', captureBindings);
addBindings('workspace', clipboardBindings);

let storage;
let bridge;
let clip;
beforeEach(() => {
  storage = memoryStorage();
  installPage({ storage, stored: { server: 'https://todo.example.com', token: 'tok' } });
  clip = '';
  bridge = installBridge({ clipboard: async () => clip });
  delete globalThis.navigator;
  render();
});

const app = () => document.getElementById('app');
const banner = () => app().querySelector('#clip-parse')?.closest('.card');
const reads = () => bridge.calls.filter(([command]) => command === 'read_clipboard').length;
const clipWrites = () => storage.writes.filter(([key]) => key === 'vetrio.clip').map(([, value]) => value);
/** Waits until "vetrio.clip" has been written `count` times (its digest takes a moment). */
async function clipWritten(count = 1) {
  for (let i = 0; i < 200 && clipWrites().length < count; i += 1) await settle(5);
}
// How "vetrio.clip" remembers a text: the SHA-256 of its signature, never the text.
const remembered = (text) => `sha256:${createHash('sha256').update(clipSignature(text)).digest('hex')}`;

describe('offerClipboard', () => {
  const cases = [
    // [what, clipboard text, offered text or null]
    ['three Latin letters', 'abc', null],
    ['four Latin letters', 'abcd', 'abcd'],
    ['two CJK characters', '开会', '开会'],
    ['one astral character', '😀', '😀'],
    ['blank lines around', '\n\n  明天交房租 \r\n\n', '明天交房租'],
    ['exactly 4000 units after trimming', ` ${'字'.repeat(4000)}\n`, '字'.repeat(4000)],
    ['4001 units', 'a'.repeat(4001), null],
    ['nothing', '', null],
    ['an absent answer', null, null],
    ['an absent answer', undefined, null],
  ];
  for (const [what, text, offered] of cases) {
    it(`${offered === null ? 'does not offer' : 'offers'} ${what}`, async () => {
      clip = text;
      await offerClipboard();
      if (offered === null) {
        assert.equal(state.clipboardOffer, null);
        assert.equal(banner(), undefined);
      } else {
        assert.deepEqual(state.clipboardOffer, { text: offered, sig: clipSignature(offered) });
        assert.ok(banner(), 'the view was rebuilt with the banner');
      }
      assert.deepEqual(clipWrites(), [], 'an offer is remembered only once it is settled');
    });
  }

  it('reads a text of 4001 units again at every focus, without remembering it', async () => {
    clip = 'b'.repeat(4001);
    await offerClipboard();
    await offerClipboard();
    assert.equal(reads(), 2);
    assert.deepEqual(clipWrites(), []);
  });

  it('does not offer the text whose signature "vetrio.clip" remembers', async () => {
    clip = '周五前交报告';
    storage.setItem('vetrio.clip', remembered(clip));
    await offerClipboard();
    assert.equal(state.clipboardOffer, null);
    clip = '周五前交报告！';
    await offerClipboard();
    assert.equal(state.clipboardOffer.text, '周五前交报告！');
  });

  for (const [what, sameText] of [['the same text', true], ['another text', false]]) {
    it(`a signature an earlier install stored in clear is understood once for ${what}, then stored only as its digest`, async () => {
      storage.setItem('vetrio.clip', clipSignature('my-Passw0rd!'));
      clip = sameText ? 'my-Passw0rd!' : '周五前交报告';
      await offerClipboard();
      assert.equal(state.clipboardOffer?.text ?? null, sameText ? null : '周五前交报告');
      assert.equal(storage.entries()['vetrio.clip'], remembered('my-Passw0rd!'));
      if (!sameText) return;
      await offerClipboard();
      assert.equal(state.clipboardOffer, null, 'still remembered in the new form');
    });
  }

  it('two long texts of one length that share their first 120 units count as one', async () => {
    const head = '长'.repeat(120);
    storage.setItem('vetrio.clip', clipSignature(`${head}甲乙`));
    clip = `${head}丙丁`;
    await offerClipboard();
    assert.equal(state.clipboardOffer, null);
  });

  for (const field of ['content', 'sourceText']) {
    it(`remembers and does not offer a text equal to an item's ${field}`, async () => {
      state.todos = [{ id: 't1', content: '别的', sourceText: '别的' }, { id: 't2', content: 'x', sourceText: 'y', [field]: '下午三点开会' }];
      clip = '  下午三点开会\n';
      await offerClipboard();
      assert.equal(state.clipboardOffer, null);
      assert.deepEqual(clipWrites(), [remembered('下午三点开会')]);
    });
  }

  it('offers a text that only contains an item\'s content', async () => {
    state.todos = [{ id: 't1', content: '开会' }];
    clip = '下午开会';
    await offerClipboard();
    assert.equal(state.clipboardOffer.text, '下午开会');
  });

  const refusals = [
    // [what, change before the call]
    ['signed out', () => { state.token = ''; }],
    ['in the review editor', () => { state.view = 'review'; }],
    ['in the account view', () => { state.view = 'account'; }],
    ['with an offer pending', () => { state.clipboardOffer = { text: '旧的文本', sig: clipSignature('旧的文本') }; }],
  ];
  for (const [what, change] of refusals) {
    it(`does not even read ${what}`, async () => {
      change();
      const before = state.clipboardOffer;
      clip = '新的剪贴板文本';
      await offerClipboard();
      assert.equal(reads(), 0);
      assert.equal(state.clipboardOffer, before);
    });
  }

  it('tests the view and the session before the read only', async () => {
    const read = later();
    bridge = installBridge({ clipboard: () => read.promise });
    const offering = offerClipboard();
    state.view = 'account';
    read.resolve('读完时已离开列表');
    await offering;
    assert.equal(state.clipboardOffer.text, '读完时已离开列表');
    state.view = 'list';
    render();
    assert.ok(banner());
  });

  it('a failed read offers nothing and does not reject', async () => {
    bridge = installBridge({ clipboard: async () => { throw new Error('refused'); } });
    await offerClipboard();
    assert.equal(state.clipboardOffer, null);
  });

  it('without the host bridge it uses the web view\'s own read, else offers nothing', async () => {
    delete globalThis.vetrioHost;
    await offerClipboard();
    assert.equal(state.clipboardOffer, null);

    globalThis.navigator = { clipboard: { readText: async () => '浏览器里的文本' } };
    await offerClipboard();
    assert.equal(state.clipboardOffer.text, '浏览器里的文本');

    state.clipboardOffer = null;
    globalThis.navigator = { clipboard: { readText: async () => { throw new Error('NotAllowedError'); } } };
    await offerClipboard();
    assert.equal(state.clipboardOffer, null);
  });
});

describe('clipboardBanner', () => {
  it('shows the first 80 units of the text and the two buttons', () => {
    const text = `${'一'.repeat(79)}😀尾巴`; // the cut falls inside the astral character
    const holder = document.createElement('div');
    holder.innerHTML = clipboardBanner({ clipboardOffer: { text, sig: clipSignature(text) } });
    const card = holder.firstElementChild;
    assert.equal(card.className, 'card undo');
    assert.equal(card.querySelector('span').textContent.length, '剪贴板：'.length + 80);
    assert.ok(card.querySelector('span').textContent.startsWith(`剪贴板：${'一'.repeat(79)}`));
    assert.deepEqual(
      [...card.querySelectorAll('span.row > button')].map((b) => [b.id, b.className, b.textContent]),
      [['clip-parse', 'btn', '记下'], ['clip-ignore', 'text-btn', '忽略']],
    );
  });

  it('is empty without an offer and escapes the text', () => {
    assert.equal(clipboardBanner({ clipboardOffer: null }), '');
    const markup = clipboardBanner({ clipboardOffer: { text: HOSTILE, sig: '' } });
    assert.ok(!markup.includes('<img') && !markup.includes('<script'));
  });
});

describe('useClipboard', () => {
  async function offer(text) {
    clip = text;
    await offerClipboard();
    assert.ok(state.clipboardOffer);
  }

  it('忽略 remembers the text, drops the offer and redraws at once', async () => {
    await offer('文本甲甲');
    app().querySelector('#clip-ignore').click();
    assert.equal(state.clipboardOffer, null);
    assert.equal(banner(), undefined);
    await clipWritten();
    assert.deepEqual(clipWrites(), [remembered('文本甲甲')]);
    assert.ok(!storage.entries()['vetrio.clip'].includes('文本'), 'the text itself is not stored');
  });

  it('A passed over, then B passed over, then A is offered again', async () => {
    await offer('文本甲甲');
    await useClipboard('ignore');
    await offerClipboard();
    assert.equal(state.clipboardOffer, null);
    await offer('文本乙乙');
    await useClipboard('ignore');
    await offer('文本甲甲');
  });

  it('记下 sends the text on its own, keeps the capture field\'s draft, and the banner stays until the reload', async () => {
    const stored = later();
    const calls = stubFetch((call) => (call.method === 'POST' ? stored.promise : answer(200, { todos: [] })));
    await offer('\n 买打印纸 \n');
    state.capture = '半句';
    app().querySelector('#capture-text').value = '半句';
    app().querySelector('#clip-parse').click();
    assert.deepEqual(JSON.parse(calls[0].body), { text: '买打印纸' });
    assert.equal(state.clipboardOffer, null);
    assert.equal(state.capture, '半句');
    assert.ok(banner(), 'no rebuild before the answer');
    await clipWritten();
    assert.deepEqual(clipWrites(), [remembered('买打印纸')]);
    stored.resolve(answer(200, { count: 1 }));
    await settle(10);
    assert.equal(banner(), undefined);
    assert.equal(app().querySelector('#capture-text').value, '半句');
    assert.equal(state.capture, '半句');
    assert.equal(state.status, '已记入 1 条');
  });

  it('记下 while another write runs sends the text once that write has ended', async () => {
    const calls = stubFetch(() => answer(200, {}));
    await offer('周末洗车去');
    const release = beginWrite();
    const accepted = useClipboard('parse');
    await settle(5);
    assert.equal(state.clipboardOffer, null);
    assert.equal(calls.length, 0);
    release();
    await accepted;
    assert.deepEqual(calls.filter((c) => c.method === 'POST').map((c) => JSON.parse(c.body)), [{ text: '周末洗车去' }]);
  });

  it('an accepted text whose ingest fails is offered again, beside the draft it left alone', async () => {
    stubFetch(() => answer(500, { error: '模型没有配置' }));
    await offer('周末洗车去');
    state.capture = '半句';
    app().querySelector('#capture-text').value = '半句';
    await useClipboard('parse');
    assert.equal(state.status, '模型没有配置');
    assert.equal(app().querySelector('#capture-text').value, '半句');
    assert.deepEqual(state.clipboardOffer, { text: '周末洗车去', sig: clipSignature('周末洗车去') });
    assert.match(banner().textContent, /周末洗车去/);
  });

  it('does nothing without an offer or for another action', async () => {
    const calls = stubFetch(() => answer(200, {}));
    await useClipboard('parse');
    await offer('一段文本');
    await useClipboard('later');
    assert.ok(state.clipboardOffer);
    assert.equal(calls.length, 0);
    assert.deepEqual(clipWrites(), []);
  });
});

describe('text pasted into the page', () => {
  function paste(selector, text) {
    const data = new window.DataTransfer();
    data.setData('text/plain', text);
    const event = new window.ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
    let done;
    const listener = (e) => {
      done = rememberPasted(e);
    };
    document.addEventListener('paste', listener, true);
    app().querySelector(selector).dispatchEvent(event);
    document.removeEventListener('paste', listener, true);
    return done;
  }

  for (const selector of ['#capture-text', '#search']) {
    it(`is not offered back after a paste into ${selector}`, async () => {
      clip = '  周四下午三点和李雷开会 ';
      await paste(selector, clip);
      await offerClipboard();
      assert.equal(state.clipboardOffer, null);
      assert.deepEqual(clipWrites(), [remembered('周四下午三点和李雷开会')]);
      clip = '另一段新复制的文字';
      await offerClipboard();
      assert.equal(state.clipboardOffer?.text, '另一段新复制的文字');
    });
  }

  it('a paste of a text not worth offering remembers nothing', async () => {
    await paste('#capture-text', 'ab');
    assert.deepEqual(clipWrites(), []);
  });
});
