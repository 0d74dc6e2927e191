// A share from another app (the web app's share target) as the capture it becomes, and the check
// that finds a capture the service took though its answer was lost.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { CLOCK_SLACK_MS, madeFrom } from '../src/queue.js';
import { IMAGE_LIMIT, IMAGES_AT_MOST, captureOfShare } from '../src/share.js';

// Node 18 has File only in node:buffer; browsers and Node 20 have it as a global.
const File = globalThis.File ?? (await import('node:buffer')).File;

function form(fields, files = []) {
  const data = new FormData();
  for (const [name, value] of Object.entries(fields)) data.append(name, value);
  for (const file of files) data.append('images', file);
  return data;
}

const picture = (name, bytes = [0xff, 0xd8, 0xff], type = 'image/jpeg') => new File([Uint8Array.from(bytes)], name, { type });

describe('a share as a capture', () => {
  const cases = [
    // [what, fields, the capture's text]
    ['title, text and address in one sentence', { title: '报价', text: '看看这家', url: 'https://a.example/q' }, '报价 看看这家 https://a.example/q'],
    ['an address already in the text is not repeated', { text: '看看 https://a.example/q', url: 'https://a.example/q' }, '看看 https://a.example/q'],
    ['blank fields are left out, the rest trimmed', { title: '  ', text: ' 买牛奶 \n', url: '' }, '买牛奶'],
    ['nothing shared', {}, ''],
  ];
  for (const [what, fields, text] of cases) {
    it(what, async () => {
      assert.deepEqual(await captureOfShare(form(fields)), { text, images: [] });
    });
  }

  it('keeps the pictures in their order as base64, and leaves out other files and oversized pictures', async () => {
    const big = new File([new Uint8Array(IMAGE_LIMIT + 1)], 'big.png', { type: 'image/png' });
    const capture = await captureOfShare(form({ text: '看图' }, [
      picture('a.jpg', [1, 2, 3]), new File(['notes'], 'a.txt', { type: 'text/plain' }), big, picture('b.png', [4, 5], 'image/png'),
    ]));
    assert.deepEqual(capture, { text: '看图', images: ['AQID', 'BAU='] });
  });

  it('takes no more pictures than one capture holds', async () => {
    const many = Array.from({ length: IMAGES_AT_MOST + 3 }, (_, i) => picture(`${i}.jpg`));
    assert.equal((await captureOfShare(form({}, many))).images.length, IMAGES_AT_MOST);
  });
});

describe('a capture that went out without an answer, looked for on the service', () => {
  const SENT = 1_000_000_000;
  const cases = [
    // [what, entry, items on the service, found]
    ['an item made from the text since', { text: '开会', sentAt: SENT }, [{ sourceText: '开会', createdAt: SENT + 5 }], true],
    ['within the clocks\' slack before the send', { text: '开会', sentAt: SENT }, [{ sourceText: '开会', createdAt: SENT - CLOCK_SLACK_MS }], true],
    ['an older item with the same text', { text: '开会', sentAt: SENT }, [{ sourceText: '开会', createdAt: SENT - CLOCK_SLACK_MS - 1 }], false],
    ['another text', { text: '开会', sentAt: SENT }, [{ sourceText: '开会吧', createdAt: SENT }], false],
    ['pictures only: an item with pictures and no source text', { text: '', sentAt: SENT }, [{ sourceText: null, imageUrls: ['/api/images/x'], createdAt: SENT }], true],
    ['pictures only: a text item is not it', { text: '', sentAt: SENT }, [{ sourceText: '开会', imageUrls: [], createdAt: SENT }], false],
    ['nothing on the service', { text: '开会', sentAt: SENT }, [], false],
  ];
  for (const [what, entry, todos, found] of cases) {
    it(what, () => {
      assert.equal(madeFrom({ images: [], ...entry }, todos), found);
    });
  }
});
