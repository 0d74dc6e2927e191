// Reminders and the tray with the real host: a notification server (python3-dbusmock's
// notification daemon) and a StatusNotifierWatcher (sni_watcher.py) on the session bus. Items come
// from "another client" (the service's API with a token of their own), so every change reaches the
// host through the page's live updates.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { startFakeService } from '../../ui/e2e/fake-service.mjs';
import {
  alive, buildDir, executeScript, findWindow, hostBinary, hostPid, mapState, output, signIn, start, stop, waitFor,
  xdotool,
} from './driver.mjs';

const run = promisify(execFile);
const here = new URL('.', import.meta.url).pathname;
const SYSTEM_PYTHON = '/usr/bin/python3'; // python3-gi and python3-dbusmock are Debian's
const SNOOZE_MS = 2000;

const scratch = mkdtempSync(join(tmpdir(), 'vetrio-reminders-'));
const notifyLog = join(scratch, 'notify.log');
const configHome = join(scratch, 'config');
const autostartEntry = join(configHome, 'autostart', 'com.vetrio.desktop.desktop');
let notifier;

/** Starts `args` and resolves once a line of its standard output matches `pattern` (the match). */
function spawnUntil(program, args, pattern) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  child.lines = [];
  child.waitLine = (wanted, what) => new Promise((done, fail) => {
    const look = () => {
      const line = child.lines.find((l) => wanted.test(l));
      if (line) {
        done(wanted.exec(line));
        return true;
      }
      return false;
    };
    if (look()) return;
    const timer = setTimeout(() => fail(new Error(`timed out waiting for ${what}; saw: ${child.lines.join(' | ')}`)), 30_000);
    child.stdout.on('data', () => { if (look()) clearTimeout(timer); });
  });
  let rest = '';
  child.stdout.on('data', (chunk) => {
    rest += chunk;
    const parts = rest.split('\n');
    rest = parts.pop();
    child.lines.push(...parts);
  });
  return { child, first: child.waitLine(pattern, `${program} ${args.join(' ')}`) };
}

async function stopChild(child) {
  if (!child || child.exitCode !== null) return;
  const ended = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await ended;
}

/** The Notify calls the notification server took, in order: { id, summary, body, actions }. */
function notifications() {
  let text = '';
  try {
    text = readFileSync(notifyLog, 'utf8');
  } catch {
    return [];
  }
  const calls = [];
  // One call a line, but for line breaks inside the texts.
  for (const match of text.matchAll(/^\S+ Notify "(.*?)" (\d+) "(.*?)" "(.*?)" "([\s\S]*?)" (\[.*?\])/gm)) {
    calls.push({ id: calls.length + 1, summary: match[4], body: match[5], actions: JSON.parse(match[6]) });
  }
  return calls;
}

const withSummary = (summary) => notifications().filter((n) => n.summary === summary);

/** Waits for the `count`-th notification titled `summary` and gives it. */
async function notified(summary, count = 1) {
  return waitFor(() => withSummary(summary)[count - 1], { what: `notification ${count} of ${summary}`, timeoutMs: 20_000 });
}

/** The user's choice `action` in notification `id`, as the notification server reports it. */
async function invokeAction(id, action) {
  await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications',
    '--object-path', '/org/freedesktop/Notifications', '--method', 'org.freedesktop.DBus.Mock.EmitSignal',
    'org.freedesktop.Notifications', 'ActionInvoked', 'us', `[<uint32 ${id}>, <'${action}'>]`]);
}

/** "Another client": the service's item API with a token of its own. */
function otherClient(service, token) {
  const call = async (method, path, body) => {
    const response = await fetch(`${service.url}${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(response.ok, `${method} ${path}: ${response.status}`);
    return response.json();
  };
  return {
    add: async (content, timeMillis) => (await call('POST', '/api/todos', { content, timeMillis })).todo,
    move: (id, timeMillis) => call('PATCH', `/api/todos/${encodeURIComponent(id)}`, { timeMillis }),
    get: async (id) => (await call('GET', '/api/todos')).todos.find((todo) => todo.id === id),
  };
}

/** Whether the page lists an item with `content` (it arrived live). */
const listed = (host, content) => waitFor(
  () => executeScript(host, 'return [...document.querySelectorAll(".todo")].some((c) => c.textContent.includes(arguments[0]))', [content]),
  { what: `${content} in the list` });

async function menuClick(busName, id) {
  await run('gdbus', ['call', '--session', '--dest', busName, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<int32 0>', '0']);
}

before(async () => {
  notifier = spawn(SYSTEM_PYTHON, ['-m', 'dbusmock', '--session', '-t', 'notification_daemon', '-l', notifyLog],
    { stdio: 'ignore' });
  await waitFor(async () => (await output('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner',
    'org.freedesktop.Notifications'])).includes('true'), { what: 'the notification server' });
});
after(async () => {
  await stopChild(notifier);
  rmSync(scratch, { recursive: true, force: true });
});

describe('reminders and the tray, with a tray host', () => {
  let service;
  let client;
  let watcher;
  let host;
  let itemName;
  before(async () => {
    service = await startFakeService({ port: 0 });
    const { token } = service.seed({ username: 'amy' });
    client = otherClient(service, token);
    const started = spawnUntil(SYSTEM_PYTHON, [join(here, 'sni_watcher.py')], /^ready$/);
    watcher = started.child;
    await started.first;
    host = await start({ env: { VETRIO_TEST_SNOOZE_MS: String(SNOOZE_MS), XDG_CONFIG_HOME: configHome } });
    [, itemName] = await watcher.waitLine(/^registered (\S+) \/StatusNotifierItem$/, 'the tray item');
    await signIn(host, service.url);
  });
  after(async () => {
    await stop(host);
    await stopChild(watcher);
    await service?.close();
  });

  it('an item due in a few seconds gives one notification; 完成 in it completes the item on the service', async () => {
    const todo = await client.add('交房租', Date.now() + 3000);
    const shown = await notified('交房租');
    assert.match(shown.body, /^今天 \d\d:\d\d$/);
    assert.deepEqual(shown.actions, ['default', '查看', 'done', '完成', 'snooze', '10分钟后再提醒']);
    await invokeAction(shown.id, 'done');
    await waitFor(async () => (await client.get(todo.id)).completedAt, { what: 'the item completed on the service' });
    assert.equal(withSummary('交房租').length, 1, 'one notification');
  });

  it('10分钟后再提醒 shows it again after the snooze', async () => {
    await client.add('取快递', Date.now() + 1000);
    const first = await notified('取快递');
    await invokeAction(first.id, 'snooze');
    const again = await notified('取快递', 2);
    assert.ok(again.id > first.id);
  });

  it('an item another client moves moves its reminder', async () => {
    const todo = await client.add('开会', Date.now() + 3_600_000);
    await listed(host, '开会');
    await client.move(todo.id, Date.now() + 2000);
    await notified('开会');
  });

  it('开机时启动 in the account view writes an autostart entry that starts this program in the tray, and removes it', async () => {
    const toggle = async (on) => {
      await executeScript(host, 'document.querySelector(\'[data-menu="account"]\').click(); return true');
      await waitFor(() => executeScript(host, 'return !!document.getElementById("start-at-login")'), { what: 'the card' });
      await executeScript(host, `
        const box = document.getElementById('start-at-login');
        if (box.checked !== arguments[0]) box.click();
        return true`, [on]);
    };
    const checked = () => executeScript(host, 'return document.getElementById("start-at-login")?.checked');
    const exists = () => { try { return readFileSync(autostartEntry, 'utf8'); } catch { return null; } };
    assert.equal(exists(), null);
    await toggle(true);
    const entry = await waitFor(exists, { what: 'the autostart entry' });
    assert.match(entry, /^\[Desktop Entry\]\nType=Application\nName=理迅\n/);
    assert.equal(/^Exec=(.*)$/m.exec(entry)[1], `"${hostBinary}" --in-tray`);
    await waitFor(checked, { what: 'the box checked' });
    await toggle(false);
    await waitFor(() => exists() === null, { what: 'the autostart entry removed' });
    await waitFor(async () => (await checked()) === false, { what: 'the box cleared' });
    // The desktop's own switch (GNOME Tweaks writes this) shows as off.
    mkdirSync(join(configHome, 'autostart'), { recursive: true });
    writeFileSync(autostartEntry, entry.replace('X-GNOME-Autostart-enabled=true', 'X-GNOME-Autostart-enabled=false'));
    await toggle(true);
    await waitFor(() => exists()?.includes('X-GNOME-Autostart-enabled=true'), { what: 'the entry on again' });
    await toggle(false);
    await waitFor(() => exists() === null, { what: 'the autostart entry removed again' });
  });

  it('the tray menu; closing the window keeps the client there, 显示理迅 brings it back, 退出 ends it', async () => {
    const { stdout } = await run('gdbus', ['call', '--session', '--dest', itemName, '--object-path', '/MenuBar',
      '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]']);
    const labels = [...stdout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]);
    assert.deepEqual(labels, ['显示理迅', '记一条', '退出']);
    assert.equal(await executeScript(host, `
      document.querySelector('[data-menu="account"]').click();
      return new Promise((done) => setTimeout(() => done(document.getElementById('keep-in-tray')?.checked), 300))`), true,
    'kept in the tray by default where a tray answers');

    const window = await findWindow('理迅');
    const pid = hostPid(host);
    await run(join(buildDir, 'tests/host/vetrio-close-window'), [window]);
    await waitFor(async () => (await mapState(window)) === 'IsUnMapped', { what: 'the window hidden' });
    assert.ok(alive(pid), 'the client lives on');
    assert.equal(await executeScript(host, 'return 1 + 1'), 2, 'and its page with it');
    assert.ok(!watcher.lines.includes(`unregistered ${itemName}`));
    // Hidden, it still takes live changes and reminds of them.
    await client.add('吃药', Date.now() + 2500);
    await notified('吃药');
    assert.equal(await mapState(window), 'IsUnMapped');

    await menuClick(itemName, 1);
    await waitFor(async () => (await mapState(window)) === 'IsViewable', { what: 'the window shown again' });

    await menuClick(itemName, 2); // 记一条: the capture box, the main window left hidden
    await menuClick(itemName, 2);
    const box = await findWindow('记一条');
    await waitFor(async () => (await mapState(box)) === 'IsViewable', { what: 'the capture box' });
    await xdotool('key', 'Escape');
    await waitFor(async () => (await mapState(box)) === 'IsUnMapped', { what: 'the capture box to close' });
    assert.equal(await mapState(window), 'IsViewable');

    await menuClick(itemName, 4);
    await waitFor(() => !alive(pid), { what: 'the client to end' });
    await watcher.waitLine(new RegExp(`^unregistered ${itemName.replace('.', '\\.')}$`), 'the item to go');
  });
});

describe('started at login (--in-tray)', () => {
  it('waits in the tray without a window until 显示理迅; with no tray host it shows the window', async () => {
    const started = spawnUntil(SYSTEM_PYTHON, [join(here, 'sni_watcher.py')], /^ready$/);
    const watcher = started.child;
    await started.first;
    let host = await start({ args: ['--in-tray'] });
    try {
      const [, itemName] = await watcher.waitLine(/^registered (\S+) \/StatusNotifierItem$/, 'the tray item');
      assert.equal(await executeScript(host, 'return document.readyState'), 'complete', 'the page runs meanwhile');
      const visible = await output('xdotool', ['search', '--onlyvisible', '--name', '^理迅$']).catch(() => '');
      assert.equal(visible.trim(), '', 'no window shown');
      await menuClick(itemName, 1);
      const window = await findWindow('理迅');
      await waitFor(async () => (await mapState(window)) === 'IsViewable', { what: 'the window shown from the tray' });
    } finally {
      await stop(host);
      await stopChild(watcher);
    }
    host = await start({ args: ['--in-tray'] });
    try {
      const window = await findWindow('理迅');
      await waitFor(async () => (await mapState(window)) === 'IsViewable', { what: 'the window shown, no tray there' });
    } finally {
      await stop(host);
    }
  });
});

describe('without a tray host', () => {
  let service;
  let client;
  before(async () => {
    service = await startFakeService({ port: 0 });
    const { token } = service.seed({ username: 'amy' });
    client = otherClient(service, token);
  });
  after(() => service?.close());

  it('closing the window ends the client, and so does Ctrl+Q', async () => {
    for (const close of ['window', 'ctrl+q']) {
      const host = await start();
      try {
        const window = await findWindow('理迅');
        const pid = hostPid(host);
        if (close === 'window') await run(join(buildDir, 'tests/host/vetrio-close-window'), [window]);
        else await xdotool('key', 'ctrl+q'); // the window has the focus
        await waitFor(() => !alive(pid), { what: `the client to end on ${close}` });
      } finally {
        await stop(host);
      }
    }
  });

  it('reminders due while no client ran come once, together, at the next start', async () => {
    const profile = mkdtempSync(join(tmpdir(), 'vetrio-host-'));
    const data = join(profile, 'data', 'com.vetrio.desktop');
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, 'reminders-seen'), `${Date.now() - 3 * 3_600_000}\n`); // the last run, 3 hours ago
    await client.add('写周报', Date.now() - 2 * 3_600_000);
    await client.add('回电话', Date.now() - 3_600_000);
    await client.add('四小时前的事', Date.now() - 4 * 3_600_000);
    const host = await start({ dataDir: profile });
    try {
      await signIn(host, service.url);
      const missed = await notified('错过的提醒 2 条');
      assert.equal(missed.body, '写周报\n回电话');
      assert.deepEqual(missed.actions, ['default', '查看']);
      await listed(host, '回电话');
      assert.equal(withSummary('错过的提醒 2 条').length, 1);
      assert.deepEqual([...withSummary('写周报'), ...withSummary('回电话'), ...withSummary('四小时前的事')], []);
    } finally {
      await stop(host);
      rmSync(profile, { recursive: true, force: true });
    }
  });
});
