// read_clipboard in the real host: what another program puts on the X
// clipboard comes back to the page through window.vetrioHost, exactly.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { buildDir, executeScript, output, start, stop } from './driver.mjs';
import { ownClipboard } from './xclip.mjs';

const readClipboard = (host) => executeScript(host, 'return window.vetrioHost.invoke("read_clipboard")');

describe('read_clipboard in the real host', () => {
  let host;
  let owner;
  before(async () => { host = await start(); });
  after(async () => {
    await owner?.taken();
    if (host) await stop(host);
  });
  const put = async (bytes, target) => {
    await owner?.taken();
    owner = await ownClipboard(bytes, target);
  };

  it('gives back the text xclip put there, byte for byte', async () => {
    const cases = [
      ['line breaks', 'one\r\ntwo\nthree\r\n\n'],
      ['CJK', '理迅：明天下午三点 开会，带上《报告》'],
      ['outside the BMP', '😀 𠀀 𝄞'],
      ['mixed with tabs and quotes', '\t"quoted" \'single\' \\ </script> ${x}\u2028'],
      ['one character', 'x'],
    ];
    for (const [name, text] of cases) {
      await put(Buffer.from(text, 'utf8'));
      assert.equal(await readClipboard(host), text, name);
    }
  });

  it('ends the text at its first NUL and gives "" for bytes that are not UTF-8', async () => {
    const cases = [
      ['NUL in the middle', Buffer.from('before\0after'), 'before'],
      ['malformed', Buffer.from([0x61, 0xff, 0x62]), ''],
      ['malformed before a NUL', Buffer.from([0x78, 0xff, 0x00, 0x67, 0x6f]), ''],
      ['an encoded surrogate', Buffer.from([0xed, 0xa0, 0x80]), ''],
    ];
    for (const [name, bytes, expected] of cases) {
      await put(bytes);
      assert.equal(await readClipboard(host), expected, name);
    }
  });

  it('gives "" for an image, a file list, or no owner at all', async () => {
    const png = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489', 'hex');
    await put(png, 'image/png');
    assert.equal(await readClipboard(host), '', 'image only');
    await put(Buffer.from('file:///tmp/a.png\r\n'), 'text/uri-list');
    assert.equal(await readClipboard(host), '', 'files only');
    await owner.taken();
    assert.equal(await readClipboard(host), '', 'no owner');
  });

  it('gives "" for what a password manager marks as secret, and reads other marks', async () => {
    await owner?.taken();
    owner = undefined;
    const cases = [
      ['marked secret', ['x-kde-passwordManagerHint', 'secret'], ''],
      ['marked secret, among other targets', ['text/plain', 'hunter2', 'x-kde-passwordManagerHint', 'secret'], ''],
      ['another mark', ['x-kde-passwordManagerHint', 'public'], 'hunter2'],
      ['no mark', [], 'hunter2'],
    ];
    for (const [name, extra, expected] of cases) {
      const program = spawn(join(buildDir, 'tests/host/vetrio-clipboard-owner'), ['hunter2', ...extra],
        { stdio: ['ignore', 'pipe', 'inherit'] });
      try {
        await new Promise((done) => program.stdout.once('data', done));
        const targets = await output('xclip', ['-selection', 'clipboard', '-o', '-t', 'TARGETS']);
        if (extra.length > 0) assert.match(targets, /x-kde-passwordManagerHint|text\/plain/, name);
        assert.equal(await readClipboard(host), expected, name);
      } finally {
        const exited = new Promise((done) => program.once('exit', done));
        program.kill();
        await exited;
      }
    }
  });

  it('carries 1 MB of text whole', async () => {
    const text = '理迅😀abc\n'.repeat(1 << 17).slice(0, 1 << 20);  // 1.8 MB of UTF-8
    await put(Buffer.from(text, 'utf8'));
    const got = await readClipboard(host);
    assert.equal(got.length, text.length);
    assert.ok(got === text, 'the 1 MB text differs');
  });

  it('answers calls made while earlier ones wait, each with the text', async () => {
    await put(Buffer.from('同时'));
    const all = await executeScript(host,
      'return Promise.all(Array.from({length: 8}, () => window.vetrioHost.invoke("read_clipboard")))');
    assert.deepEqual(all, Array(8).fill('同时'));
  });

  it('is not taken under another letter case or with a trailing blank', async () => {
    const outcomes = await executeScript(host, `return Promise.all(
      ["Read_clipboard", "READ_CLIPBOARD", "read_clipboard "].map((name) =>
        window.vetrioHost.invoke(name).then(() => "resolved", () => "rejected")))`);
    assert.deepEqual(outcomes, ['rejected', 'rejected', 'rejected']);
  });
});
