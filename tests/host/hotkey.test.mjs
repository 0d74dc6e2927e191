// The capture hotkey: Ctrl+Alt+Space, pressed while another program has the focus, opens the small
// capture box above it (the main window stays behind); Enter sends the sentence, Esc does not, and
// either gives the focus back. The clipboard's text is offered in the box, and Tab takes it. A second
// launch brings the window to the front with the capture field focused.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeService } from '../../ui/e2e/fake-service.mjs';
import {
  accessibilityTree, assertNoGlibWarnings, buildDir, executeScript, findWindow, mapState, output, register, start, stop,
  waitFor, xdotool,
} from './driver.mjs';
import { ownClipboard } from './xclip.mjs';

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

  const focused = async () => (await output('xdotool', ['getwindowfocus'])).trim();
  const ingests = () => service.requests.filter((r) => r.method === 'POST' && r.path === '/api/ingest');

  // The box has the focus; the main window stays where it was, without it.
  async function assertBoxFocused() {
    const box = await findWindow('记一条');
    await waitFor(async () => (await focused()) === String(Number(box)), { what: 'the capture box to have the focus' });
    assert.equal(await mapState(box), 'IsViewable');
    assert.equal(await executeScript(host, 'return document.hasFocus()'), false, 'the main window is not brought up');
    return box;
  }

  async function assertClosedAndFocusBack(box) {
    await waitFor(async () => (await mapState(box)) === 'IsUnMapped', { what: 'the capture box to close' });
    await waitFor(async () => (await focused()) === String(Number(otherWindow)), { what: 'the focus back in the other program' });
  }

  it('Ctrl+Alt+Space from another program opens the capture box: Enter sends and closes it, the focus goes back', async () => {
    await focusElsewhere();
    await xdotool('key', '--clearmodifiers', 'ctrl+alt+space');
    const box = await assertBoxFocused();
    await xdotool('type', '--delay', '30', 'buy milk at 5pm');
    await xdotool('key', 'Return');
    await waitFor(() => ingests().some((r) => JSON.parse(r.body).text === 'buy milk at 5pm'), { what: 'the sentence sent' });
    await assertClosedAndFocusBack(box);
    assert.equal(await executeScript(host, 'return document.getElementById("capture-text").value'), '',
      'the key is taken by the grab, not typed');
  });

  it('with Num Lock on too; Esc closes the box and sends nothing', async () => {
    await focusElsewhere();
    const sent = ingests().length;
    await xdotool('key', 'Num_Lock');
    try {
      await xdotool('key', 'ctrl+alt+space');
      const box = await assertBoxFocused();
      await xdotool('type', '--delay', '30', 'not this');
      await xdotool('key', 'Escape');
      await assertClosedAndFocusBack(box);
    } finally {
      await xdotool('key', 'Num_Lock');
    }
    assert.equal(ingests().length, sent);
  });

  it('the clipboard text is offered in the box; Tab takes it, Enter sends it, and it is not offered again', async () => {
    const clipboard = await ownClipboard(Buffer.from('周五前交季度报告\n附上数据', 'utf8'));
    const offerLabel = async () => {
      const tree = await accessibilityTree();
      return tree.find((node) => node.role === 'label' && node.name.startsWith('剪贴板：') && node.states.includes('showing'))?.name;
    };
    try {
      await focusElsewhere();
      await xdotool('key', '--clearmodifiers', 'ctrl+alt+space');
      const box = await assertBoxFocused();
      assert.equal(await waitFor(offerLabel, { what: 'the offer in the box' }), '剪贴板：周五前交季度报告…　Tab 填入');
      await xdotool('key', 'Tab');
      await waitFor(async () => (await offerLabel()) === undefined, { what: 'the offer taken' });
      await xdotool('key', 'Return');
      await waitFor(() => ingests().some((r) => JSON.parse(r.body).text === '周五前交季度报告\n附上数据'),
        { what: 'the clipboard text sent whole' });
      await assertClosedAndFocusBack(box);

      // Opened again with the same clipboard: the box has nothing to offer (the page's answer is
      // awaited through a sentence sent after it, which the page handles in order).
      await xdotool('key', '--clearmodifiers', 'ctrl+alt+space');
      const again = await assertBoxFocused();
      await xdotool('type', '--delay', '30', 'call mom');
      await xdotool('key', 'Return');
      await waitFor(() => ingests().some((r) => JSON.parse(r.body).text === 'call mom'), { what: 'the next sentence' });
      await assertClosedAndFocusBack(again);
      assert.equal(await offerLabel(), undefined);
    } finally {
      await clipboard.taken();
    }
  });

  it('a second launch of `vetrio` brings the window forward with the capture field focused (the command a Wayland desktop binds)', async () => {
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
