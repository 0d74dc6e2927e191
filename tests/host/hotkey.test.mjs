// The capture hotkey: Ctrl+Alt+Space, pressed while another program has the focus, brings the
// window to the front with the capture field focused; the same as a second launch.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeService } from '../../ui/e2e/fake-service.mjs';
import {
  assertNoGlibWarnings, buildDir, executeScript, findWindow, output, register, start, stop, waitFor, xdotool,
} from './driver.mjs';

describe('the capture hotkey on X11', () => {
  let service;
  let host;
  let other;
  let window;
  let otherWindow;
  before(async () => {
    service = await startFakeService({ port: 0 });
    host = await start();
    window = await findWindow('理迅');
    await register(host, service.url, 'amy');
    other = spawn('xmessage', ['-geometry', '+1200+40', '另一个程序'], { stdio: 'ignore' });
    otherWindow = await findWindow('xmessage');
  });
  after(async () => {
    other?.kill();
    await stop(host);
    await service?.close();
  });

  // Another program in front, the page's focus somewhere other than the capture field.
  async function focusElsewhere() {
    await executeScript(host, 'document.getElementById("search")?.focus() ?? document.activeElement.blur(); return true');
    await xdotool('windowfocus', '--sync', otherWindow);
    await waitFor(async () => !(await executeScript(host, 'return document.hasFocus()')), { what: 'the focus to leave' });
    assert.equal((await output('xdotool', ['getwindowfocus'])).trim(), String(Number(otherWindow)));
  }

  async function assertCaptureFocused() {
    await waitFor(() => executeScript(host, 'return document.hasFocus() && document.activeElement?.id === "capture-text"'),
      { what: 'the capture field to have the focus' });
    assert.equal((await output('xdotool', ['getwindowfocus'])).trim(), String(Number(window)));
  }

  it('Ctrl+Alt+Space from another program, with and without Num Lock', async () => {
    await focusElsewhere();
    await xdotool('key', '--clearmodifiers', 'ctrl+alt+space');
    await assertCaptureFocused();
    assert.equal(await executeScript(host, 'return document.getElementById("capture-text").value'), '',
      'the key is taken by the grab, not typed');

    await focusElsewhere();
    await xdotool('key', 'Num_Lock');
    try {
      await xdotool('key', 'ctrl+alt+space');
      await assertCaptureFocused();
    } finally {
      await xdotool('key', 'Num_Lock');
    }
  });

  it('a second launch of `vetrio` does the same (the command a Wayland desktop binds)', async () => {
    await focusElsewhere();
    const second = spawn(join(buildDir, 'vetrio'), [], {
      env: { ...process.env, XDG_DATA_HOME: join(host.profile, 'data'), XDG_CACHE_HOME: join(host.profile, 'cache') },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    second.stderr.on('data', (chunk) => { stderr += chunk; });
    const exit = await new Promise((done) => second.once('exit', (code, signal) => done({ code, signal })));
    assert.deepEqual(exit, { code: 0, signal: null }, stderr);
    assertNoGlibWarnings(stderr, 'the second launch');
    await assertCaptureFocused();
  });
});

describe('the capture hotkey held by another program', () => {
  let holder;
  let holderPid;
  let host;
  before(async () => {
    // xdotool cannot grab, and a second instance on this session bus hands over to the first: the
    // shipped host on a bus of its own (dbus-launch starts one for it) runs alone and grabs first.
    const env = { ...process.env, XDG_DATA_HOME: '/tmp/vetrio-hotkey-holder', XDG_CACHE_HOME: '/tmp/vetrio-hotkey-holder' };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    holder = spawn('dbus-launch', ['--exit-with-x11', join(buildDir, 'vetrio')], { env, stdio: 'ignore' });
    holderPid = Number((await output('xdotool', ['getwindowpid', await findWindow('理迅')])).trim());
    host = await start();
  });
  after(async () => {
    await stop(host);
    if (holderPid) process.kill(holderPid);
    holder?.kill();
  });

  it('says so once and runs on', async () => {
    assert.match(host.log(), /Ctrl\+Alt\+Space is held by another program; the capture hotkey is off\n/);
    assert.equal(host.log().split('capture hotkey is off').length, 2, 'said once');
    assert.equal(await executeScript(host, 'return document.readyState'), 'complete');
  });
});
