// Measures the workspace's drawing in the real WebKitGTK window (the automation build
// vetrio-automation, driven through WebKitWebDriver) and in headless Chromium, at 100, 1,000 and
// 10,000 items: a full render(), a search keystroke, a completion toggle of the first and of the
// last item, a scroll step of 300 px, and the thumbnail requests a keystroke sends. Each time is
// printed beside the floor the browser needs for a bare innerHTML assignment of the same markup in
// the same run, as a ratio. Prints medians; never fails on a figure.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" node scripts/bench-render.mjs \
//     [--browsers webkit,chromium] [--runs 15] [--sizes 100,1000,10000] [--build build]
//
// The WebKitGTK figures need an X server (xvfb-run) and a session bus, as tests/host has them, and
// the automation build (cmake --build build --target vetrio-automation). The page script under
// measurement is bundled from ui/src at the time of the run and put into the page beside the
// host's own copy, so a change to ui/src is measured without rebuilding the host.

import { readFileSync } from 'node:fs';
import { request } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(name);
  return index >= 0 ? args[index + 1] : fallback;
};
const RUNS = Number(option('--runs', 15));
const SIZES = option('--sizes', '100,1000,10000').split(',').map(Number);
const BROWSERS = option('--browsers', 'webkit,chromium').split(',');
const BUILD = resolve(root, option('--build', 'build'));
const ORIGIN = 'http://bench.invalid';

// The real page script (main.js registers every binding; without a token it draws the sign-in
// view and loads nothing), plus a handle on what the measurements call.
async function pageScript() {
  const entry = `
    import './ui/src/main.js';
    import { render } from './ui/src/render.js';
    import { scrolled } from './ui/src/cards.js';
    import { state } from './ui/src/state.js';
    import { workspace, listContent } from './ui/src/views/workspace.js';
    import { EMPTY } from './ui/src/views/todo-card.js';
    window.__bench = { render, state, workspace, listContent, EMPTY, scrolled };
  `;
  const result = await build({
    stdin: { contents: entry, resolveDir: root, loader: 'js' },
    bundle: true,
    format: 'iife',
    write: false,
    target: ['es2020', 'safari16', 'chrome110'],
    define: { __DESKTOP_VERSION__: '"0.0.0"' },
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

// Runs in the page before the page script: every request the page sends is answered here, at
// once, and counted (thumbnails get a one-pixel PNG, everything else "{}"). Nothing leaves the page.
function installFakeNetwork() {
  const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='), (c) => c.charCodeAt(0));
  const counts = { images: 0, other: 0 };
  window.__requests = counts;
  window.fetch = async (address) => {
    if (String(address).includes('/img/')) {
      counts.images += 1;
      return new Response(new Blob([png], { type: 'image/png' }), { status: 200 });
    }
    counts.other += 1;
    return new Response('{}', { status: 200, headers: { 'content-type': 'application/json' } });
  };
}

// Runs in the page: one phase of the measurement ("setup", "full", "keystroke", "toggle",
// "images") for `count` items. Resolves to plain figures.
async function phase({ name, count, runs }) {
  const { render, state, workspace, listContent, EMPTY, scrolled } = window.__bench;
  const app = document.getElementById('app');
  const frame = () => new Promise((done) => requestAnimationFrame(() => done(performance.now())));
  const layout = () => document.body.offsetHeight + app.getBoundingClientRect().height;
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  };
  // Script, style and layout of `fn` (layout forced), and the time until the second animation
  // frame after it began (the frame that shows the change has then been drawn).
  const timed = async (fn) => {
    await frame();
    const start = performance.now();
    fn();
    layout();
    const work = performance.now() - start;
    await frame();
    const shown = await frame();
    return { work, shown: shown - start };
  };
  const collect = async (rounds, step) => {
    const all = {};
    for (let run = 0; run < rounds + 2; run += 1) {
      const figures = await step(run);
      if (run < 2) continue; // two warm-up rounds
      for (const [key, value] of Object.entries(figures)) (all[key] ??= []).push(value);
    }
    return Object.fromEntries(Object.entries(all).map(([key, values]) => [key, median(values)]));
  };
  const list = () => app.querySelector('.list');
  const setQuery = (query) => {
    const search = document.getElementById('search');
    search.focus();
    search.value = query;
    search.dispatchEvent(new Event('input', { bubbles: true }));
  };

  if (name === 'setup') {
    const day = 86_400_000;
    const now = Date.now();
    state.token = 'bench';
    state.server = 'http://bench.invalid';
    state.username = 'bench';
    state.filter = 'open';
    state.query = '';
    state.todos = Array.from({ length: count }, (_, i) => ({
      id: `t${i}`,
      content: `事项 ${i} 买牛奶 交房租 整理书架`,
      timeMillis: i % 3 === 0 ? null : now + ((i % 97) - 20) * day / 10 + i,
      timeText: i % 3 === 0 ? '周末前' : '',
      location: i % 2 ? '三楼会议室' : null,
      note: i % 5 === 0 ? '两杯面粉\n一勺糖' : null,
      importance: ['high', 'medium', 'low'][i % 3],
      necessity: ['must', 'should', 'optional'][i % 3],
      completedAt: null,
      sourceText: null,
      ...(i % 4 === 0 ? { imageUrls: [`/img/${i}.png`] } : {}),
    }));
    render();
    await frame();
    await frame();
    return { cards: app.querySelectorAll('article.todo').length };
  }

  if (name === 'full') {
    return collect(runs, async () => {
      const markup = workspace(state);
      const ours = await timed(() => render());
      const bare = await timed(() => { app.innerHTML = markup; });
      render();
      // A change that draws nothing: how long two frames take on their own.
      const idle = await timed(() => {});
      return { ours: ours.work, oursFrame: ours.shown, bare: bare.work, bareFrame: bare.shown, idleFrame: idle.shown };
    });
  }

  if (name === 'keystroke') {
    render();
    // Two search texts that both keep every item, so each keystroke shows the whole list again.
    return collect(runs, async (run) => {
      const query = run % 2 ? '事项' : '事';
      const ours = await timed(() => setQuery(query));
      const markup = listContent(state, EMPTY.search);
      const bare = await timed(() => { list().innerHTML = markup; });
      render(); // the list as the client keeps it again
      setQuery(query);
      return { ours: ours.work, oursFrame: ours.shown, bare: bare.work, bareFrame: bare.shown };
    });
  }

  if (name === 'toggle') {
    state.query = '';
    render();
    const at = async (where) => collect(runs, async () => {
      const block = list();
      block.scrollTop = where === 'top' ? 0 : block.scrollHeight;
      await frame();
      await frame();
      const cards = block.querySelectorAll('article.todo');
      const card = where === 'top' ? cards[0] : cards[cards.length - 1];
      const id = card.dataset.open;
      const ours = await timed(() => card.querySelector('input[data-done]').click());
      const gone = !list().querySelector(`article.todo[data-open="${CSS.escape(id)}"]`);
      // Open again, untimed, for the next round.
      state.todos.find((todo) => todo.id === id).completedAt = null;
      render();
      await frame();
      return { ours: ours.work, oursFrame: ours.shown, left: gone ? 1 : 0 };
    });
    return { top: await at('top'), bottom: await at('bottom') };
  }

  if (name === 'scroll') {
    // A step of 300 px down the list and the redraw the list's scroll handler runs for it (a
    // short list, drawn whole, has nothing to redraw).
    state.query = '';
    render();
    const block = list();
    block.scrollTop = 0;
    await frame();
    return collect(runs, async () => {
      const step = await timed(() => {
        block.scrollTop += 300;
        scrolled(block);
      });
      return { ours: step.work, oursFrame: step.shown };
    });
  }

  if (name === 'images') {
    state.query = '';
    render();
    await frame();
    await frame();
    await new Promise((done) => setTimeout(done, 50));
    const perKey = [];
    for (let run = 0; run < runs; run += 1) {
      const before = window.__requests.images;
      setQuery(run % 2 ? '事项' : '事');
      await frame();
      await frame();
      await new Promise((done) => setTimeout(done, 20));
      perKey.push(window.__requests.images - before);
    }
    const inDom = app.querySelectorAll('img[data-src]').length;
    return { perKey: perKey.reduce((a, b) => a + b, 0) / perKey.length, inDom };
  }
  throw new Error(`unknown phase ${name}`);
}

// One browser: `open(count)` gives { run(name) , close() } for a fresh page with `count` items.
async function measureAll(open, browserName) {
  const rows = [];
  for (const count of SIZES) {
    const page = await open();
    try {
      const call = (name) => page.run(phase, { name, count, runs: RUNS });
      const setup = await call('setup');
      const full = await call('full');
      const keystroke = await call('keystroke');
      const toggle = await call('toggle');
      const scroll = await call('scroll');
      const images = await call('images');
      rows.push({ count, setup, full, keystroke, toggle, scroll, images });
      process.stderr.write(`${browserName} ${count}: ${JSON.stringify(rows.at(-1))}\n`);
    } finally {
      await page.close();
    }
  }
  return rows;
}

async function chromiumRows(script) {
  const { chromium } = await import('playwright-core');
  const styles = readFileSync(join(root, 'ui', 'styles.css'), 'utf8');
  const html = readFileSync(join(root, 'ui', 'index.html'), 'utf8');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--host-resolver-rules=MAP * ~NOTFOUND'],
  });
  try {
    const rows = await measureAll(async () => {
      const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
      await page.addInitScript(installFakeNetwork);
      await page.route('**/*', (route) => {
        const address = route.request().url();
        const { pathname } = new URL(address);
        if (!address.startsWith(ORIGIN)) return route.abort();
        if (pathname === '/index.html') return route.fulfill({ body: html, contentType: 'text/html; charset=utf-8' });
        if (pathname.startsWith('/styles.css')) return route.fulfill({ body: styles, contentType: 'text/css' });
        if (pathname.startsWith('/app.js')) return route.fulfill({ body: script, contentType: 'text/javascript' });
        return route.abort();
      });
      await page.goto(`${ORIGIN}/index.html`);
      await page.waitForFunction(() => window.__bench && document.querySelector('#app > *'));
      return { run: (fn, arg) => page.evaluate(fn, arg), close: () => page.close() };
    }, 'chromium');
    return { name: `Chromium ${browser.version()}`, rows };
  } finally {
    await browser.close();
  }
}

async function webkitRows(script) {
  process.env.VETRIO_BUILD_DIR = BUILD;
  const driver = await import('../tests/host/driver.mjs');
  // Plain http requests: a long measurement outlasts fetch's own time limits.
  const call = (host, method, path, body) => new Promise((done, fail) => {
    const text = JSON.stringify(body);
    const req = request({
      host: '127.0.0.1', port: host.port, path, method,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) },
    }, (res) => {
      let answer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { answer += chunk; });
      res.on('end', () => {
        const json = JSON.parse(answer || '{}');
        if (res.statusCode >= 300) fail(new Error(`${path}: ${JSON.stringify(json.value)}`));
        else done(json.value);
      });
    });
    req.on('error', fail);
    req.end(text);
  });
  let version = '';
  const rows = await measureAll(async () => {
    const host = await driver.start();
    await call(host, 'POST', `/session/${host.session}/timeouts`, { script: 30 * 60_000 });
    await driver.setWindowRect(host, { width: 1120, height: 760 });
    const exec = (body, params = []) => call(host, 'POST', `/session/${host.session}/execute/sync`, { script: body, args: params });
    // The host's own page script probes the public address at start and draws the verdict:
    // wait for that, so no late drawing of its own lands in the measurements.
    await driver.waitFor(() => exec('return !document.body.textContent.includes("正在探活")'), { timeoutMs: 15_000, what: 'the probe' });
    await exec(`(${installFakeNetwork})(); return true`);
    await exec(`${script}\nreturn !!window.__bench`);
    await driver.sleep(300);
    version = await exec('return navigator.userAgent');
    return {
      run: (fn, arg) => exec(`return (${fn})(arguments[0])`, [arg]),
      close: () => driver.stop(host),
    };
  }, 'webkit');
  const match = /AppleWebKit\/[\d.]+/.exec(version);
  return { name: `WebKitGTK window (${match ? match[0] : version})`, rows };
}

function print({ name, rows }) {
  const ms = (value) => value.toFixed(1);
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`\n## ${name}, ${RUNS} runs each after 2 warm-ups, medians in ms\n`);
  console.log('Work = script, style and layout (layout forced); frame = until the second animation frame after the change began; '
    + 'idle frame = the same for a change that draws nothing (the floor of every "to frame").\n');
  console.log('| items | cards drawn | full render | bare parse | ratio | keystroke | to frame | idle frame | bare parse | ratio | toggle top | toggle bottom | to frame (top/bottom) | ratio to full bare | scroll step | to frame | image requests / keystroke |');
  console.log('|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    const { full, keystroke: k, toggle: t, scroll, images } = r;
    console.log(`| ${r.count.toLocaleString('en')} | ${r.setup.cards} | ${ms(full.ours)} | ${ms(full.bare)} | ${ratio(full.ours, full.bare)} `
      + `| ${ms(k.ours)} | ${ms(k.oursFrame)} | ${ms(full.idleFrame)} | ${ms(k.bare)} | ${ratio(k.ours, k.bare)} `
      + `| ${ms(t.top.ours)} | ${ms(t.bottom.ours)} | ${ms(t.top.oursFrame)}/${ms(t.bottom.oursFrame)} | ${ratio(Math.max(t.top.ours, t.bottom.ours), full.bare)} `
      + `| ${ms(scroll.ours)} | ${ms(scroll.oursFrame)} | ${images.perKey.toFixed(1)} |`);
  }
  for (const r of rows) {
    if (r.toggle.top.left !== 1 || r.toggle.bottom.left !== 1) console.log(`\nnote: ${r.count} items: a toggled card stayed in the open list`);
  }
}

async function main() {
  const script = await pageScript();
  const results = [];
  for (const browser of BROWSERS) {
    if (browser === 'webkit') results.push(await webkitRows(script));
    else if (browser === 'chromium') results.push(await chromiumRows(script));
    else throw new Error(`unknown browser ${browser}`);
  }
  results.forEach(print);
}

main().then(() => process.exit(0), (error) => {
  console.error(error.stack || error.message);
  process.exit(1);
});
