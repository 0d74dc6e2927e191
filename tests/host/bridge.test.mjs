// The bridge in the real host: the global the page gets, and the calls the host refuses.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { executeScript, start, stop } from './driver.mjs';

describe('the host bridge', () => {
  let host;
  before(async () => { host = await start(); });
  after(() => stop(host));

  // Posts a raw message to the host's handler, as a page script could, and
  // says how the host answered.
  const post = (message) => executeScript(host,
    `return window.webkit.messageHandlers.vetrio.postMessage(arguments[0])
       .then((v) => 'resolved: ' + v, (e) => 'rejected: ' + (e && e.message))`, [message]);
  const invoke = (command, args) => executeScript(host,
    `return window.vetrioHost.invoke(...arguments)
       .then((v) => 'resolved: ' + typeof v, (e) => 'rejected: ' + (e && e.name) + ': ' + (e && e.message))`,
    args === undefined ? [command] : [command, args]);

  it('gives the page a frozen vetrioHost whose invoke returns a promise', async () => {
    const shape = await executeScript(host, `
      const d = Object.getOwnPropertyDescriptor(window, 'vetrioHost');
      const before = window.vetrioHost.invoke;
      try { window.vetrioHost = {}; } catch {}
      try { window.vetrioHost.invoke = () => 1; } catch {}
      return [d.writable, d.configurable, Object.isFrozen(window.vetrioHost), Object.isFrozen(before),
              window.vetrioHost.invoke === before, Object.keys(window.vetrioHost).join(),
              window.vetrioHost.invoke('no_such_command').catch(() => null) instanceof Promise]`);
    assert.deepEqual(shape, [false, false, true, true, true, 'invoke', true]);
  });

  it('passes a permitted command to the handler', async () => {
    assert.equal(await invoke('read_clipboard'), 'resolved: string');
  });

  it('refuses calls without the right key', async () => {
    const cases = [
      [{ key: 'wrong-key-wrong-key!', command: 'read_clipboard', args: '{}' }, /wrong call key/],
      [{ command: 'read_clipboard', args: '{}' }, /wrong call key/],
      [{ key: '', command: 'read_clipboard', args: '{}' }, /wrong call key/],
      [{ key: 12345, command: 'read_clipboard', args: '{}' }, /wrong call key/],
      ['read_clipboard', /wrong call key/],
    ];
    for (const [message, expected] of cases) {
      assert.match(await post(message), expected, JSON.stringify(message));
    }
  });

  it('rejects commands the permission set does not grant, compared byte for byte', async () => {
    for (const command of ['no_such_command', 'Read_clipboard', 'read_clipboard ', ' read_clipboard',
      'read_clipboard\0', 'READ_CLIPBOARD', '']) {
      assert.match(await invoke(command), /^rejected: Error: call refused: command not permitted/,
        JSON.stringify(command));
    }
  });

  it('rejects arguments that are not a plain object, without calling the host', async () => {
    for (const args of [[1, 2], 'text', 42]) {
      assert.match(await invoke('read_clipboard', args), /^rejected: TypeError/, JSON.stringify(args));
    }
    const cyclic = await executeScript(host, `const a = {}; a.self = a;
      return window.vetrioHost.invoke('read_clipboard', a).then(() => 'resolved', (e) => 'rejected: ' + e.name)`);
    assert.equal(cyclic, 'rejected: TypeError');
  });

  it('refuses argument text above 64 KiB, and takes it up to that', async () => {
    const outcome = (value) => executeScript(host, `
      return window.vetrioHost.invoke('protect_secret', { value: arguments[0] })
        .then(() => 'resolved', (e) => 'rejected: ' + e.message)`, [value]);
    // {"value":"…"} is 12 bytes around the value.
    assert.doesNotMatch(await outcome('k'.repeat(65536 - 12)), /longer than/);
    assert.equal(await outcome('k'.repeat(65536 - 11)), 'rejected: call refused: the arguments are longer than 65536 bytes');
    assert.equal(await outcome('理'.repeat(22000)), 'rejected: call refused: the arguments are longer than 65536 bytes');
    const huge = await executeScript(host, `
      return window.vetrioHost.invoke('protect_secret', { value: 'k'.repeat(20 << 20) })
        .then(() => 'resolved', (e) => 'rejected: ' + e.message)`);
    assert.equal(huge, 'rejected: call refused: the arguments are longer than 65536 bytes');
    for (const member of ['key', 'command']) {
      const message = { key: 'k', command: 'read_clipboard', args: '{}', [member]: 'x'.repeat(1 << 20) };
      assert.equal(await post(message), `rejected: call refused: the call's ${member} is too long`);
    }
  });

  it("keeps the call key out of the page's reach", async () => {
    const found = await executeScript(host, `
      const texts = [String(window.vetrioHost.invoke), document.documentElement.outerHTML,
                     ...Object.getOwnPropertyNames(window).map((n) => { try { return String(window[n]); } catch { return ''; } })];
      return texts.some((t) => /key = "/.test(t))`);
    assert.equal(found, false);
  });

  it('is given to the top frame only', async () => {
    const inFrame = await executeScript(host, `return new Promise((done) => {
      const frame = document.createElement('iframe');
      frame.src = '/index.html?framed';
      frame.onload = () => { done(typeof frame.contentWindow.vetrioHost); frame.remove(); };
      document.body.append(frame);
    })`);
    assert.equal(inFrame, 'undefined');
  });
});
