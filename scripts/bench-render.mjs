// Measures the workspace's drawing in headless Chromium: a full render() and a search keystroke
// (the list alone redrawn), each with 1,000 and 10,000 items, beside the time the browser takes
// for a bare innerHTML assignment of the same markup. Every time includes style and layout
// (forced by reading a layout value). Prints medians and ratios; never fails on a figure.
//
//   node scripts/bench-render.mjs [--runs 15] [--sizes 1000,10000] [--extra-css 'rules']
//
// --extra-css appends rules to the stylesheet, to try a change of the look's cost (for instance
// ".todo{content-visibility:auto;contain-intrinsic-size:auto 92px}").
//
// Goal: each ratio at most 1.3, and a 1,000-item keystroke within one 16 ms frame.

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(name);
  return index >= 0 ? args[index + 1] : fallback;
};
const RUNS = Number(option('--runs', 15));
const SIZES = option('--sizes', '1000,10000').split(',').map(Number);
const EXTRA_CSS = option('--extra-css', '');
const ORIGIN = 'http://bench.invalid';

// The real page script (main.js registers every binding; without a token it draws the sign-in
// view and loads nothing), plus a handle on the modules the measurements call.
async function pageScript() {
  const entry = `
    import './ui/src/main.js';
    import { render } from './ui/src/render.js';
    import { state } from './ui/src/state.js';
    import { workspace } from './ui/src/views/workspace.js';
    import { listContent } from './ui/src/views/workspace.js';
    import { EMPTY } from './ui/src/views/todo-card.js';
    window.__bench = { render, state, workspace, listContent, EMPTY };
  `;
  const result = await build({
    stdin: { contents: entry, resolveDir: root, loader: 'js' },
    bundle: true,
    format: 'iife',
    write: false,
    define: { __DESKTOP_VERSION__: '"0.0.0"' },
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

// Runs in the page: fills the state with `count` open items and times the four drawings.
function measure({ count, runs }) {
  const { render, state, workspace, listContent, EMPTY } = window.__bench;
  const app = document.getElementById('app');
  const day = 86_400_000;
  const now = Date.now();
  state.token = 'bench';
  state.server = 'http://bench.invalid';
  state.username = 'bench';
  state.todos = Array.from({ length: count }, (_, i) => ({
    id: `t${i}`,
    content: `事项 ${i} 买牛奶 交房租 整理书架`,
    timeMillis: i % 3 === 0 ? null : now + ((i % 97) - 20) * day / 10,
    timeText: i % 3 === 0 ? '周末前' : '',
    location: i % 2 ? '三楼会议室' : null,
    note: i % 5 === 0 ? '两杯面粉\n一勺糖' : null,
    importance: ['high', 'medium', 'low'][i % 3],
    necessity: ['must', 'should', 'optional'][i % 3],
    completedAt: null,
    sourceText: null,
  }));
  state.query = '';

  const layout = () => document.body.offsetHeight + app.getBoundingClientRect().height;
  const time = (fn) => {
    const start = performance.now();
    fn();
    layout();
    return performance.now() - start;
  };
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  };

  const full = { ours: [], bare: [] };
  render();
  layout();
  for (let run = 0; run < runs + 2; run += 1) {
    const markup = workspace(state);
    const ours = time(() => render());
    const bare = time(() => {
      app.innerHTML = markup;
    });
    if (run >= 2) { // two warm-up rounds
      full.ours.push(ours);
      full.bare.push(bare);
    }
  }

  // Keystrokes between two queries that both keep every item, so each redraws the full list.
  const keys = { ours: [], bare: [], parse: [] };
  render();
  const search = document.getElementById('search');
  search.focus();
  for (let run = 0; run < runs + 2; run += 1) {
    const query = run % 2 ? '事项' : '事';
    const ours = time(() => {
      search.value = query;
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const list = app.querySelector('.list');
    const markup = listContent(state, EMPTY.search);
    const start = performance.now();
    list.innerHTML = markup;
    const parsed = performance.now();
    layout();
    const bare = performance.now() - start;
    if (run >= 2) {
      keys.ours.push(ours);
      keys.bare.push(bare);
      keys.parse.push(parsed - start);
    }
  }
  const shown = app.querySelectorAll('article.todo').length;
  return {
    shown,
    focusKept: document.activeElement === search,
    full: { ours: median(full.ours), bare: median(full.bare) },
    keystroke: { ours: median(keys.ours), bare: median(keys.bare), parse: median(keys.parse) },
  };
}

async function main() {
  const script = await pageScript();
  const styles = `${readFileSync(join(root, 'ui', 'styles.css'), 'utf8')}\n${EXTRA_CSS}`;
  const html = readFileSync(join(root, 'ui', 'index.html'), 'utf8');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--host-resolver-rules=MAP * ~NOTFOUND'],
  });
  const rows = [];
  try {
    for (const count of SIZES) {
      const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
      // Nothing leaves the page: the probe at start and any other request stay unanswered.
      await page.route('**/*', (route) => {
        const { pathname } = new URL(route.request().url());
        if (!route.request().url().startsWith(ORIGIN)) return route.abort();
        if (pathname === '/index.html') return route.fulfill({ body: html, contentType: 'text/html; charset=utf-8' });
        if (pathname.startsWith('/styles.css')) return route.fulfill({ body: styles, contentType: 'text/css' });
        if (pathname.startsWith('/app.js')) return route.fulfill({ body: script, contentType: 'text/javascript' });
        return route.abort();
      });
      await page.goto(`${ORIGIN}/index.html`);
      await page.waitForFunction(() => window.__bench && document.querySelector('#app > *'));
      const result = await page.evaluate(measure, { count, runs: RUNS });
      rows.push({ count, ...result });
      await page.close();
    }
  } finally {
    await browser.close();
  }

  const ms = (value) => value.toFixed(1);
  const ratio = (part) => (part.ours / part.bare).toFixed(2);
  console.log(`Chromium ${browser.version()}, ${RUNS} runs each, medians in ms (style and layout included)`);
  if (EXTRA_CSS) console.log(`extra rules: ${EXTRA_CSS}`);
  console.log('');
  console.log('| items | full render() | bare innerHTML | ratio | keystroke redraw | bare innerHTML | ratio |');
  console.log('|---:|---:|---:|---:|---:|---:|---:|');
  for (const row of rows) {
    console.log(`| ${row.count.toLocaleString('en')} | ${ms(row.full.ours)} | ${ms(row.full.bare)} | ${ratio(row.full)} | ${ms(row.keystroke.ours)} | ${ms(row.keystroke.bare)} | ${ratio(row.keystroke)} |`);
  }
  for (const row of rows) {
    if (row.shown !== row.count || !row.focusKept) console.log(`\nnote: ${row.count} items: ${row.shown} cards shown, focus kept: ${row.focusKept}`);
  }
  const small = rows.find((row) => row.count === 1000);
  if (small) {
    const { ours, bare, parse } = small.keystroke;
    console.log(`\n1,000-item keystroke: ${ms(ours)} ms against a 16 ms frame `
      + `(the bare redraw: ${ms(parse)} ms parsing, ${ms(bare - parse)} ms style and layout)`);
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
