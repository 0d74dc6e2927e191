// The real host's window: title, size, limits, icon, light or dark, start-up failure, zoom.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  assertNoGlibWarnings, buildDir, closeWindow, executeScript, findWindow, output, setWindowRect, sleep, start, stop, waitFor, windowSize, xdotool,
} from './driver.mjs';

describe('the main window', () => {
  let host;
  let window;
  before(async () => {
    host = await start();
    window = await findWindow('理迅');
  });
  after(async () => {
    await closeWindow(host);  // as the user closes it: the host then tears its window down
    await stop(host);
  });

  it('is titled 理迅 and opens with a client area of 1120 by 760', async () => {
    const name = await output('xprop', ['-id', window, '_NET_WM_NAME']);
    assert.match(name, /= "理迅"$/m);
    assert.deepEqual(await windowSize(window), { width: 1120, height: 760 });
    assert.deepEqual(await executeScript(host, 'return [innerWidth, innerHeight]'), [1120, 760]);
  });

  it('asks for a minimum of 860 by 600 and no maximum', async () => {
    const hints = await output('xprop', ['-id', window, 'WM_NORMAL_HINTS']);
    assert.match(hints, /minimum size: 860 by 600/);
    assert.doesNotMatch(hints, /maximum size/);
  });

  it('cannot be made smaller than its minimum, and can grow', async () => {
    await setWindowRect(host, { width: 500, height: 400 });
    await waitFor(async () => (await windowSize(window)).width === 860, { what: 'the resize' });
    assert.deepEqual(await windowSize(window), { width: 860, height: 600 });
    await setWindowRect(host, { width: 1400, height: 900 });
    await waitFor(async () => (await windowSize(window)).width === 1400, { what: 'the resize' });
    assert.deepEqual(await windowSize(window), { width: 1400, height: 900 });
    await setWindowRect(host, { width: 1120, height: 760 });
  });

  it('shows the icon at 16, 32 and 48 pixels: white 迅 on a blue rounded square', async () => {
    // _NET_WM_ICON: for each image its width, its height, then one ARGB number per pixel, row by row.
    const text = await output('xprop', ['-id', window, '-notype', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON']);
    const numbers = text.slice(text.indexOf('=') + 1).split(/[^0-9]+/).filter(Boolean).map(Number);
    const sizes = [];
    for (let at = 0; at < numbers.length; at += 2 + numbers[at] * numbers[at + 1]) {
      const size = numbers[at];
      sizes.push([size, numbers[at + 1]]);
      const pixel = (x, y) => numbers[at + 2 + y * size + x];
      const channels = (argb) => [Math.floor(argb / 2 ** 24), (argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff];
      assert.equal(channels(pixel(0, 0))[0], 0, `${size}: a transparent corner`);
      const [alpha, red, , blue] = channels(pixel(Math.floor(size / 2), 1 + Math.floor(size / 16)));
      assert.ok(alpha === 255 && blue > 200 && red < 100, `${size}: a blue ground at the top`);
      const white = [];
      for (let y = 0; y < size; y += 1) {
        for (let x = 0; x < size; x += 1) {
          const [a, r, g, b] = channels(pixel(x, y));
          if (a === 255 && Math.min(r, g, b) >= 200) white.push([x, y]);
        }
      }
      assert.ok(white.length > size * size * 0.12, `${size}: the white character`);
    }
    assert.deepEqual(sizes, [[16, 16], [32, 32], [48, 48]]);
  });

  it('has no zoom shortcuts: Ctrl with + - 0 leaves the page at 100 %', async () => {
    const measure = () => executeScript(host, 'return [devicePixelRatio, innerWidth, visualViewport.scale]');
    const before = await measure();
    // Count the shortcuts that reach the page, so the test knows they were really given.
    await executeScript(host, `window.__zoomKeys = 0;
      addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control') __zoomKeys++; }, true);`);
    await xdotool('mousemove', 560, 380);
    await xdotool('click', 1);  // the pointer's window takes the keys (there is no window manager)
    for (const key of ['ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add', 'ctrl+minus', 'ctrl+KP_Subtract', 'ctrl+0']) {
      await xdotool('key', key);
    }
    await waitFor(() => executeScript(host, 'return __zoomKeys >= 6'), { what: 'the shortcuts to reach the page' });
    await sleep(300);
    assert.deepEqual(await measure(), before);
  });
});

describe('a second launch', () => {
  let host;
  let other;
  before(async () => {
    host = await start();
    other = spawn('xmessage', ['-geometry', '+1200+40', '另一个程序'], { stdio: 'ignore' });
  });
  after(async () => {
    other?.kill();
    await stop(host);
  });

  it('brings the first window to the front and ends with 0, opening no window of its own', async () => {
    const window = await findWindow('理迅');
    const otherWindow = await findWindow('xmessage');
    await executeScript(host, 'window.__first = true; return true');
    await xdotool('windowfocus', '--sync', otherWindow);
    await waitFor(async () => !(await executeScript(host, 'return document.hasFocus()')), { what: 'the focus to leave' });

    // The shipped host, launched again as a user does, in the same session.
    const second = spawn(join(buildDir, 'vetrio'), [], {
      env: { ...process.env, XDG_DATA_HOME: join(host.profile, 'data'), XDG_CACHE_HOME: join(host.profile, 'cache') },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    second.stderr.on('data', (chunk) => { stderr += chunk; });
    const exit = await new Promise((done) => second.once('exit', (code, signal) => done({ code, signal })));
    assert.deepEqual(exit, { code: 0, signal: null }, stderr);
    assertNoGlibWarnings(stderr, 'the second launch');

    await waitFor(() => executeScript(host, 'return document.hasFocus()'), { what: 'the first window to get the focus' });
    const tree = await output('xwininfo', ['-root', '-tree']);
    assert.equal(tree.split('\n').filter((line) => line.includes('"理迅": (')).length, 1, 'one window');
    assert.equal((await output('xdotool', ['getwindowfocus'])).trim(), String(Number(window)));
    assert.equal(await executeScript(host, 'return window.__first'), true, 'the same page, not reloaded');
  });
});

describe('light or dark, as the GTK theme says', () => {
  for (const [theme, dark] of [['Adwaita', false], ['Adwaita:dark', true]]) {
    it(`GTK_THEME=${theme}: the page ${dark ? 'is' : 'is not'} dark`, async () => {
      const host = await start({ env: { GTK_THEME: theme } });
      try {
        const seen = await executeScript(host, `return [matchMedia('(prefers-color-scheme: dark)').matches,
          getComputedStyle(document.body).backgroundColor]`);
        assert.deepEqual(seen, [dark, dark ? 'rgb(22, 22, 24)' : 'rgb(245, 245, 247)']);
      } finally {
        await stop(host);
      }
    });
  }
});

describe('start-up failures', () => {
  it('without a display: the start-up failure text and a failure status, no window', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = spawnSync(join(buildDir, 'vetrio'), [], { env, encoding: 'utf8', timeout: 20_000 });
    assert.equal(result.status, 1);
    assert.match(result.stderr, /^理迅桌面端启动失败: .+$/m);
    assertNoGlibWarnings(result.stderr);
  });
});
