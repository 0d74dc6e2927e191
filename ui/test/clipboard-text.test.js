// Which clipboard texts are worth offering, their signature and the banner's head.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { clipHead, clipSignature, worthClipboard } from '../src/clipboard-text.js';

describe('worthClipboard', () => {
  it('wants 4 units, or 2 with one above U+007F, after trimming', () => {
    const cases = [
      ['abc', false],
      ['abcd', true],
      ['  abc \n', false],
      ['\n\n abcd \r\n', true],
      ['a b', false],
      ['会', false],
      ['开会', true],
      [' 会 ', false],
      ['a会', true],
      ['é', false],
      ['éa', true],
      ['😀', true], // one character outside the BMP: two units above U+007F
      ['', false],
      ['   \n\t ', false],
      [undefined, false],
    ];
    for (const [text, worth] of cases) assert.equal(worthClipboard(text), worth, JSON.stringify(text));
  });
});

describe('clipSignature', () => {
  it('is "{length}:{head}" of the trimmed text with a 120-unit head', () => {
    assert.equal(clipSignature(' 下午三点开会 '), '6:下午三点开会');
    assert.equal(clipSignature('\n明天\n'), '2:明天');
    assert.equal(clipSignature('😀 ok'), '5:😀 ok');
    const long = 'x'.repeat(4001);
    assert.equal(clipSignature(long), `4001:${'x'.repeat(120)}`);
  });

  it('joins texts of equal length that share their first 120 units, and only those', () => {
    const head = '会'.repeat(120);
    const first = `${head}${'a'.repeat(80)}`;
    const second = `${head}${'b'.repeat(80)}`;
    assert.equal(clipSignature(first), clipSignature(second));
    assert.notEqual(clipSignature(first), clipSignature(`${second}b`));
    const differsAt120 = `${'会'.repeat(119)}X${'a'.repeat(80)}`;
    assert.notEqual(clipSignature(first), clipSignature(differsAt120));
  });
});

describe('clipHead', () => {
  it('cuts at 80 units, even inside a surrogate pair', () => {
    assert.equal(clipHead('短'), '短');
    assert.equal(clipHead('y'.repeat(81)), 'y'.repeat(80));
    const cut = clipHead(`a${'😀'.repeat(40)}`);
    assert.equal(cut.length, 80);
    assert.equal(cut.charCodeAt(79), 0xd83d, 'ends on the high surrogate');
  });
});
