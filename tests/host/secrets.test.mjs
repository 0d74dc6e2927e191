// protect_secret / unprotect_secret in the real host, against the Secret
// Service that tests/host/with-keyring.sh runs, and against a session bus
// on which no Secret Service exists.
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { executeScript, output, start, stop } from './driver.mjs';

const MARKER = 'vetrio-sealed:';

// Runs invoke(command, args) in the page; resolves to {ok, value} or {ok: false, message}.
const call = (host, command, args) => executeScript(host, `
  return window.vetrioHost.invoke(arguments[0], arguments[1]).then(
    (value) => ({ ok: true, value }), (error) => ({ ok: false, message: String(error?.message ?? error) }))`,
  [command, args]);

async function sealed(host, value) {
  const answer = await call(host, 'protect_secret', { value });
  assert.ok(answer.ok, `protect_secret failed: ${answer.message}`);
  return answer.value;
}

// The Secret Service items of our sealing key, through gdbus.
async function sealingKeyItems() {
  const reply = await output('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets',
    '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.SearchItems',
    "{'xdg:schema': 'com.vetrio.desktop.SealingKey'}"]);
  return [...reply.matchAll(/'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map((m) => m[1]);
}

async function deleteSealingKey() {
  for (const item of await sealingKeyItems()) {
    await output('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', item,
      '--method', 'org.freedesktop.Secret.Item.Delete']);
  }
}

describe('secrets with a Secret Service', () => {
  let host;
  before(async () => {
    await deleteSealingKey();  // start from a keyring that holds no key yet
    host = await start();
  });
  after(async () => { if (host) await stop(host); });

  it('round-trips values through the keyring, each sealed afresh', async () => {
    const values = ['token-3f9a.b_7', '', '理迅 key 😀', '"quoted" \\ </script>\n\t\u2028', 'k'.repeat(10000)];
    for (const value of values) {
      const text = await sealed(host, value);
      assert.ok(text.startsWith(MARKER), text);
      assert.match(text.slice(MARKER.length), /^[A-Za-z0-9+/]+={0,2}$/);
      if (value.length > 3) assert.ok(!text.includes(value), 'the plain value shows in the sealed text');
      assert.deepEqual(await call(host, 'unprotect_secret', { value: text }), { ok: true, value }, value);
    }
    const [a, b] = [await sealed(host, 'same'), await sealed(host, 'same')];
    assert.notEqual(a, b, 'a fresh nonce each time');
  });

  it('makes one key on first use, even for concurrent first calls', async () => {
    await stop(host);
    await deleteSealingKey();
    host = await start();
    const values = ['a', 'b', 'c', 'd', 'e', 'f'];
    const texts = await executeScript(host, `return Promise.all(arguments[0].map((value) =>
      window.vetrioHost.invoke('protect_secret', { value })))`, [values]);
    assert.equal((await sealingKeyItems()).length, 1, 'one key item');
    for (const [i, text] of texts.entries()) {
      assert.deepEqual(await call(host, 'unprotect_secret', { value: text }), { ok: true, value: values[i] });
    }
  });

  it('refuses a value that is altered, unmarked or malformed', async () => {
    const text = await sealed(host, 'secret-value');
    const body = text.slice(MARKER.length);
    const flipped = (i) => MARKER + body.slice(0, i) + (body[i] === 'A' ? 'B' : 'A') + body.slice(i + 1);
    const cases = [
      ['nonce altered', flipped(0)],
      ['ciphertext altered', flipped(40)],
      ['tag altered', flipped(body.length - 5)],
      ['no marker', body],
      ['plain value', 'secret-value'],
      ['not base64', `${text}*`],
      ['empty', ''],
    ];
    for (const [name, value] of cases) {
      const answer = await call(host, 'unprotect_secret', { value });
      assert.equal(answer.ok, false, name);
      assert.ok(!answer.message.includes('secret-value'), `${name}: the message shows the secret`);
    }
  });

  it('rejects arguments without a string value', async () => {
    for (const command of ['protect_secret', 'unprotect_secret']) {
      for (const args of [undefined, {}, { value: 42 }, { value: null }, { Value: 'x' }]) {
        const answer = await call(host, command, args);
        assert.equal(answer.ok, false, `${command} ${JSON.stringify(args)}`);
        assert.match(answer.message, /value/, `${command} ${JSON.stringify(args)}`);
      }
    }
  });

  it('opens in a later run, and not once the key was replaced', async () => {
    const text = await sealed(host, 'kept across restarts');
    await stop(host);
    host = await start();
    assert.deepEqual(await call(host, 'unprotect_secret', { value: text }), { ok: true, value: 'kept across restarts' });
    await stop(host);

    await deleteSealingKey();
    host = await start();
    const before = await call(host, 'unprotect_secret', { value: text });
    assert.equal(before.ok, false, 'no key in the keyring');
    await sealed(host, 'makes a new key');
    const after = await call(host, 'unprotect_secret', { value: text });
    assert.equal(after.ok, false, 'sealed under another key');
  });
});

// The process id of the Secret Service on the session bus (the keyring that with-keyring.sh runs).
async function secretServicePid() {
  const reply = await output('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
    'org.freedesktop.secrets']);
  return Number(/\(uint32 (\d+),\)/.exec(reply)[1]);
}

describe('secrets with a Secret Service that does not answer', () => {
  let host;
  let keyring;
  before(async () => {
    keyring = await secretServicePid();
    host = await start();
  });
  after(async () => {
    process.kill(keyring, 'SIGCONT');
    if (host) await stop(host);
  });

  it('refuses the waiting calls after the time limit, and works again once it answers', async () => {
    // A stopped keyring holds its bus name but answers nothing.
    process.kill(keyring, 'SIGSTOP');
    const answers = await executeScript(host, `return Promise.all(['one', 'two', 'three'].map((value) =>
      window.vetrioHost.invoke('protect_secret', { value }).then(() => 'sealed', (e) => e.message)))`);
    assert.deepEqual(answers, Array(3).fill('protect_secret: the Secret Service did not answer within 5 seconds'));
    process.kill(keyring, 'SIGCONT');
    const text = await sealed(host, 'after the wait');
    assert.deepEqual(await call(host, 'unprotect_secret', { value: text }), { ok: true, value: 'after the wait' });
  });
});

// A session bus that starts nothing on demand (so no keyring can appear),
// with its own dbus-daemon, ended by close().
async function busWithoutServices() {
  const config = fileURLToPath(new URL('./bus-without-services.conf', import.meta.url));
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const [address] = await createInterface({ input: daemon.stdout })[Symbol.asyncIterator]().next()
    .then(({ value }) => [value]);
  return {
    address,
    async close() {
      if (daemon.exitCode !== null || daemon.signalCode !== null) return;
      const exited = new Promise((done) => daemon.once('exit', done));
      daemon.kill();
      await exited;
    },
  };
}

describe('secrets with no Secret Service', () => {
  let bus;
  let host;
  before(async () => {
    bus = await busWithoutServices();
    // No accessibility bus either on this bus: without NO_AT_BRIDGE, GTK's accessibility
    // bridge warns that it found none, which says nothing about the host.
    host = await start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' } });
  });
  after(async () => {
    if (host) await stop(host);
    await bus?.close();
  });

  it('fails protect_secret and unprotect_secret cleanly; the clipboard still answers', async () => {
    const protect = await call(host, 'protect_secret', { value: 'tok' });
    assert.equal(protect.ok, false);
    assert.match(protect.message, /Secret Service/);
    const unprotect = await call(host, 'unprotect_secret', { value: `${MARKER}AAAA` });
    assert.equal(unprotect.ok, false);
    assert.equal(typeof await call(host, 'read_clipboard').then((a) => a.value), 'string');
  });
});
