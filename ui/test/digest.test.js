// SHA-256 for "vetrio.clip": the page's Web Crypto where it has one, our own digest where it has
// none (a custom scheme the web view does not count as secure); both must agree with Node's.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { afterEach, describe, it } from 'node:test';
import { sha256Bytes, sha256Hex } from '../src/digest.js';

const TEXTS = ['', 'abc', 'a'.repeat(55), 'a'.repeat(56), 'a'.repeat(64), 'x'.repeat(1000), '4000:下午三点开会😀'];
const expected = (text) => createHash('sha256').update(text, 'utf8').digest('hex');

describe('sha256Hex', () => {
  // Node 18 has no global crypto; later versions do.
  const own = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  afterEach(() => {
    if (own) Object.defineProperty(globalThis, 'crypto', own);
    else delete globalThis.crypto;
  });

  it('gives the standard digest, block edges and characters outside ASCII included', async () => {
    for (const text of TEXTS) assert.equal(await sha256Hex(text), expected(text), JSON.stringify(text.slice(0, 9)));
    assert.equal(await sha256Hex('abc'), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });

  it('gives the same digest without Web Crypto', async () => {
    Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true });
    for (const text of TEXTS) assert.equal(await sha256Hex(text), expected(text));
    assert.equal(Buffer.from(sha256Bytes(new Uint8Array(0))).toString('hex'), expected(''));
  });
});
