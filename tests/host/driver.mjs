// Drives the automation build of the real host (vetrio-automation) through
// WebKitWebDriver with plain W3C WebDriver requests. Run inside
// `dbus-run-session -- xvfb-run -a` (tests/host/run.sh does).
//
//   const host = await start();                 // a fresh profile folder
//   await executeScript(host, 'return document.title');
//   await stop(host);
//
// The build folder comes from VETRIO_BUILD_DIR (default: build/).
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after } from 'node:test';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const buildDir = resolve(process.env.VETRIO_BUILD_DIR ?? 'build');
export const hostBinary = join(buildDir, 'vetrio-automation');
export const appOrigin = 'vetrio://localhost';

const SESSION_TIMEOUT_MS = 30_000;
// How long a program may take to come up (the driver, a window, the first page). Only a program
// that never comes up meets this bound; start-up on a loaded two-core machine is slow, and two
// WebKit programs may start at once (the hotkey holder and the host).
const START_TIMEOUT_MS = 30_000;
const REQUEST_TIMEOUT_MS = 30_000;

/** A port on 127.0.0.1 that nothing listens on right now. */
async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Calls `probe` until it returns a truthy value; fails after `timeoutMs`. */
export async function waitFor(probe, { timeoutMs = 10_000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(intervalMs);
  }
}

async function request(host, method, path, body, timeoutMs = REQUEST_TIMEOUT_MS) {
  const response = await fetch(`http://127.0.0.1:${host.port}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await response.json().catch(() => ({}));
  if (!response.ok) {
    const value = json.value ?? {};
    const error = new Error(`${method} ${path}: ${value.error ?? response.status}: ${value.message ?? ''}`);
    error.webdriver = value;
    throw error;
  }
  return json.value;
}

/**
 * Starts the host under WebKitWebDriver and opens a session on its window.
 * Options: `dataDir` (XDG_DATA_HOME and XDG_CACHE_HOME parent; a fresh temp
 * folder when omitted, removed by stop()), `env` (extra environment for the
 * driver and so the host), `binary` (default vetrio-automation).
 */
export async function start({ dataDir, env = {}, binary = hostBinary, args = [] } = {}) {
  const ownsDataDir = dataDir === undefined;
  const profile = dataDir ?? mkdtempSync(join(tmpdir(), 'vetrio-host-'));
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(profile, 'data'),
      XDG_CACHE_HOME: join(profile, 'cache'),
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => { driverLog += chunk; });
  const host = { port, driver, profile, ownsDataDir, session: null, log: () => driverLog };
  try {
    await waitFor(() => request(host, 'GET', '/status', undefined, 1000).then((v) => v.ready), {
      what: 'WebKitWebDriver', timeoutMs: START_TIMEOUT_MS,
    });
    const created = await request(host, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    }, SESSION_TIMEOUT_MS);
    host.session = created.sessionId;
    await waitFor(() => executeScript(host, 'return document.readyState === "complete" && location.href'), {
      what: 'the start page', timeoutMs: START_TIMEOUT_MS,
    });
    return host;
  } catch (error) {
    await stop(host);
    error.message += `\n--- driver log ---\n${driverLog}`;
    throw error;
  }
}

/** Process ids of every descendant of `pid` (from /proc), nearest first. */
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The parent id is the 2nd field after the parenthesised command name.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  for (let queue = [pid]; queue.length > 0;) {
    const next = children.get(queue.shift()) ?? [];
    found.push(...next);
    queue.push(...next);
  }
  return found;
}

/** Whether process `pid` is still there. */
export const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** The host's own process id (the driver's child), once it runs. */
export function hostPid(host) {
  const exe = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    } catch {
      return '';
    }
  };
  return descendants(host.driver.pid).find((pid) => exe(pid).endsWith('/vetrio-automation'));
}

/**
 * The GLib, GTK and WebKit warnings and criticals in `text`, a process's standard error (GLib
 * writes them as "(prog:pid): Domain-WARNING **: …" or "** (prog:pid): CRITICAL **: …").
 */
export function glibWarnings(text, { exceptPids = [] } = {}) {
  // WebKit's own helper processes (web, network) are not the host: their lines name them.
  // Processes without a program name show as "(process:pid)"; `exceptPids` leaves out others
  // by their id.
  const others = new Set(exceptPids.map(String));
  return text.split('\n').filter((line) => /\b(WARNING|CRITICAL) \*\*/.test(line)
    && !/\(WebKit\w*Process:\d+\)/.test(line)
    && !others.has(/\(\S+?:(\d+)\)/.exec(line)?.[1]));
}

/** Fails when the host wrote a GLib warning or critical: each is a fault in its code. */
export function assertNoGlibWarnings(text, what = 'the host') {
  const found = glibWarnings(text);
  if (found.length > 0) throw new Error(`${what} wrote GLib warnings:\n${found.join('\n')}`);
}

// GLib warnings the hosts of this test file wrote, reported when the file's tests are done (a
// failing stop() would leave the rest of a test's clean-up undone).
const warningsSeen = [];
after(() => {
  if (warningsSeen.length > 0) throw new Error(`the host wrote GLib warnings:\n${warningsSeen.join('\n')}`);
});

/**
 * Ends the session (which ends the host) and the driver, and waits for all their processes. Notes
 * any GLib warning or critical the host (whose standard error the driver passes on) wrote: the
 * test file then fails.
 */
export async function stop(host, { keepData = false } = {}) {
  const processes = host.driver.pid ? descendants(host.driver.pid) : [];
  const own = host.driver.pid ? hostPid(host) : undefined;
  if (host.session) {
    await request(host, 'DELETE', `/session/${host.session}`, undefined, 10_000).catch(() => {});
    host.session = null;
    // Ending the session closes the host; let it end before the driver goes, so that the host never
    // has the driver's end of the automation socket close under it.
    if (own) await waitFor(() => !alive(own), { timeoutMs: 5000, what: 'the host to end' }).catch(() => {});
  }
  if (host.driver.exitCode === null) {
    const exited = new Promise((done) => host.driver.once('exit', done));
    host.driver.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    if (host.driver.exitCode === null) host.driver.kill('SIGKILL');
  }
  // WebKit's helper processes outlive the host by a moment; they still write
  // to the profile folder until they end.
  await waitFor(() => !processes.some(alive), { timeoutMs: 5000, what: 'the host processes to end' })
    .catch(() => processes.forEach((pid) => { try { process.kill(pid, 'SIGKILL'); } catch {} }));
  if (host.ownsDataDir && !keepData) {
    rmSync(host.profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
  // The driver passes on the host's standard error, and writes its own: WebKitWebDriver (which
  // sets no program name) may log the host's end of the automation socket closing as a reset
  // connection. That is the driver's, not a fault of the host.
  warningsSeen.push(...glibWarnings(host.log(), { exceptPids: [host.driver.pid] }));
}

/** Runs `script` (a function body) in the page; a returned promise is awaited. */
export async function executeScript(host, script, args = []) {
  return request(host, 'POST', `/session/${host.session}/execute/sync`, { script, args });
}

// In front of every script runPage runs: small helpers for finding, filling and waiting on the page
// itself (`until` polls the page's own state, never a fixed pause).
const PAGE_HELPERS = `
const $ = (selector) => document.querySelector(selector);
const fill = (selector, value) => { $(selector).value = value; };
const until = async (what, test, ms = 15000) => {
  for (const end = Date.now() + ms; ; await new Promise((done) => setTimeout(done, 25))) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out: ' + what);
  }
};`;

/** Runs `body` (an async function body that may use $, fill and until, and `args`) in the page. */
export function runPage(host, body, args = []) {
  return executeScript(host, `return (async (...args) => {${PAGE_HELPERS}\n${body}})(...arguments)`, args);
}

// Fills the sign-in form with `username` (password "secret1") for the service at `serviceUrl`,
// sends it (registering when `registering`), and resolves once the workspace is drawn.
async function submitLogin(host, serviceUrl, username, registering) {
  await executeScript(host, `
    const form = document.getElementById('login-form');
    form.elements.server.value = arguments[0];
    form.elements.username.value = arguments[1];
    form.elements.password.value = 'secret1';
    if (arguments[2]) document.getElementById('register').click();
    else form.requestSubmit();
    return true`, [serviceUrl, username, registering]);
  await waitFor(() => executeScript(host, 'return !!document.querySelector("#capture")'), { what: 'the workspace' });
}

/** Registers `username` on the service through the sign-in form, as a user does (see submitLogin). */
export function register(host, serviceUrl, username) {
  return submitLogin(host, serviceUrl, username, true);
}

/** Signs in as `username`, an account the service already has (see submitLogin). */
export function signIn(host, serviceUrl, username = 'amy') {
  return submitLogin(host, serviceUrl, username, false);
}

/** The page's address as WebDriver sees it. */
export async function currentUrl(host) {
  return request(host, 'GET', `/session/${host.session}/url`);
}

/**
 * A PNG of the host's window (its client area: there is no window manager, so
 * no frame), taken from the X server after two animation frames so it shows
 * the latest render. Not WebDriver's screenshot: with software drawing, WebKit
 * answers that only after the page next repaints, which an idle page never does.
 */
export async function screenshot(host) {
  await executeScript(host,
    'return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  const window = await findWindow();
  const { stdout } = await run('import', ['-window', window, 'png:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  return stdout;
}

/** Asks the window to resize itself through WebDriver; the returned rect is what it became. */
export async function setWindowRect(host, rect) {
  return request(host, 'POST', `/session/${host.session}/window/rect`, rect);
}

/** Closes the window, as the user does; the host's event loop then ends. */
export async function closeWindow(host) {
  await request(host, 'DELETE', `/session/${host.session}/window`).catch(() => {});
}

/** Runs a program and gives its standard output. */
export async function output(program, args) {
  const { stdout } = await run(program, args, { encoding: 'utf8' });
  return stdout;
}

/** The X window id of the host's top-level window titled `title`. */
export async function findWindow(title = '理迅') {
  return waitFor(async () => {
    const tree = await output('xwininfo', ['-root', '-tree']);
    const line = tree.split('\n').find((l) => l.includes(`"${title}": (`));
    return line?.trim().split(/\s+/)[0];
  }, { what: `a window titled ${title}`, timeoutMs: START_TIMEOUT_MS });
}

/** The tested host's accessibility tree over AT-SPI (atspi_tree.py): a list of { depth, role, name, states }. */
export async function accessibilityTree() {
  const script = new URL('./atspi_tree.py', import.meta.url).pathname;
  return JSON.parse(await output('/usr/bin/python3', [script, 'vetrio-automation']));
}

/** The X window `id`'s map state as xwininfo says it: IsViewable, IsUnMapped or IsUnviewable. */
export async function mapState(id) {
  return /Map State: (\w+)/.exec(await output('xwininfo', ['-id', id]))[1];
}

/** Width and height of the X window `id`, as the X server has it. */
export async function windowSize(id) {
  const info = await output('xwininfo', ['-id', id]);
  const width = Number(/Width: (\d+)/.exec(info)[1]);
  const height = Number(/Height: (\d+)/.exec(info)[1]);
  return { width, height };
}

/** Runs xdotool with `args` (numbers allowed). */
export async function xdotool(...args) {
  return output('xdotool', args.map(String));
}

/**
 * Drags with the first mouse button from screen point `from` to `to`, in small steps, as a hand
 * does; `via` lists points passed on the way.
 */
export async function drag(from, to, { steps = 15, via = [] } = {}) {
  await xdotool('mousemove', from.x, from.y);
  await sleep(100);
  await xdotool('mousedown', 1);
  await sleep(100);
  let at = from;
  for (const point of [...via, to]) {
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(at.x + ((point.x - at.x) * i) / steps);
      const y = Math.round(at.y + ((point.y - at.y) * i) / steps);
      await xdotool('mousemove', x, y);
      await sleep(30);
    }
    at = point;
    if (point !== to) await sleep(300);
  }
  // A last small move once the target has had time to answer, then the drop.
  await sleep(300);
  await xdotool('mousemove', to.x + 1, to.y + 1);
  await sleep(300);
  await xdotool('mouseup', 1);
}
