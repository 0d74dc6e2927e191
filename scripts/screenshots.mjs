// Takes the screenshots of every view (docs/screenshots/) at 1120x760 and at 860 px width:
// the sign-in view (top and scrolled to its end), the list with late, must, expanded and
// pictured items, the completed items, the review editor, the account view (top and end), and
// the clipboard and undo banners.
//
//   node scripts/screenshots.mjs [--out DIR]                 # headless Chromium (playwright-core)
//   node scripts/screenshots.mjs --webkitgtk [BUILD_DIR]      # the real host's WebKitGTK window
//   node scripts/screenshots.mjs --phone [--out DIR]         # Chromium at 390x844 (a phone)
//   node scripts/screenshots.mjs --web-phone [--out DIR]     # the web app on phones (see below)
//   add --dark for the dark look at 1120 px (Chromium emulates the preference; the real host
//   runs with GTK_THEME=Adwaita:dark), written as *-dark-1120-*.png
//
// --web-phone takes the web app as vetrio-service serves it at "/" (the real program, built in
// build/service; see ui/e2e/real-service.mjs) on phone screens of 390x844 and 360x740 (touch, a
// mobile viewport), light and dark: the sign-in view, the list with an open card, the chips
// scrolled to the completed items, the menu, the editor, the account view (top and end), the undo
// banner after a swipe, and a capture kept while offline. Written as chromium-phone-[dark-]W-*.png.
//
// Both drive the same story against the fake vetrio service (ui/e2e/fake-service.mjs) with clicks
// and typing inside the page. The Chromium run fixes the page's clock and routes the release feed,
// so its pictures come out the same on every run. The WebKitGTK run needs the automation build of
// the host (vetrio-automation, configure with -DVETRIO_BUILD_E2E=ON); it starts itself again
// inside its own session bus and X server, and puts the clipboard text there with xclip.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const args = process.argv.slice(2);
const webkit = args.includes('--webkitgtk');
const dark = args.includes('--dark');
const look = dark ? 'dark-' : '';
const outIndex = args.indexOf('--out');
const outDir = resolve(outIndex >= 0 ? args[outIndex + 1] : join(root, 'docs', 'screenshots'));

// Every picture shows Beijing time; the Chromium run also fixes "now" to this moment.
process.env.TZ = 'Asia/Shanghai';
const FIXED_NOW = Date.parse('2026-03-14T09:30:00+08:00');
// --phone: Chromium only, at a phone's 390x844, written as chromium-390-*.png.
const phone = args.includes('--phone');
const WIDTHS = phone ? [390] : dark ? [1120] : [1120, 860];
const HEIGHT = phone ? 844 : 760;
const SERVICE_PORT = 48787; // fixed, so the address in the pictures stays the same
const CLIPBOARD_TEXT = '明天上午十点和设计组过一遍新版首页的交互稿，会后把修改意见整理成文档发到群里，顺便约下周的评审时间';

// ---- pictures for the thumbnails: small PNGs drawn here ----

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A 96x96 RGB PNG: a diagonal blend from colour `a` to `b` with a soft disc. */
function picture([a, b]) {
  const size = 96;
  const rows = [];
  for (let y = 0; y < size; y += 1) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x += 1) {
      const t = (x + y) / (2 * size);
      const disc = Math.hypot(x - 62, y - 34) < 18 ? 0.35 : 0;
      for (let i = 0; i < 3; i += 1) {
        const value = a[i] + (b[i] - a[i]) * t;
        row[1 + x * 3 + i] = Math.round(value + (255 - value) * disc);
      }
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]).toString('base64');
}

const PICTURES = [
  [[255, 196, 140], [232, 98, 64]],
  [[150, 210, 255], [40, 110, 200]],
  [[190, 235, 170], [60, 150, 90]],
  [[235, 200, 250], [140, 80, 190]],
].map(picture);

// ---- the account and its items ----

const HOUR = 3_600_000;

function items(now) {
  return [
    {
      content: '提交季度报税材料', timeMillis: now - 2 * HOUR, location: '区税务局二楼', importance: 'high', necessity: 'must',
      sourceText: '今天上午提交季度报税材料，必须',
    },
    { content: '给妈妈打电话问体检结果', timeMillis: now + 3 * HOUR, importance: 'medium', necessity: 'must' },
    {
      content: '整理装修报价单', timeMillis: now + 26 * HOUR, timeText: '明天上午', location: '家里', importance: 'medium',
      necessity: 'should', imagesBase64: PICTURES,
    },
    {
      content: '周五前回复王老师的邮件', timeMillis: now + 5 * 24 * HOUR, importance: 'high', necessity: 'should',
      note: '附上会议纪要：\n  1. 课程安排\n  2. 期末考试时间',
      sourceText: '记得周五前回复王老师的邮件，附上会议纪要', imagesBase64: [PICTURES[1]],
    },
    { content: '买牛奶和鸡蛋', importance: 'low', necessity: 'optional', location: '楼下超市' },
    { content: '预约牙医复诊', timeMillis: now - 26 * HOUR, importance: 'medium', necessity: 'should', completedAt: now - 20 * HOUR },
    { content: '交物业费', importance: 'low', necessity: 'must', completedAt: now - 3 * HOUR },
  ];
}

/** A fresh account "amy" on `service` with the items; pictures go through the service's own API. */
async function seedAccount(service, now) {
  service.reset();
  const { token } = service.seed({
    username: 'amy',
    password: 'secret1',
    displayName: '艾米',
    ai: { baseUrl: 'https://api.x.ai/v1', model: 'grok-4.7', apiKey: 'xai-demo-key-0000' },
  });
  for (const item of items(now)) {
    const { completedAt, ...body } = item;
    const answer = await fetch(`${service.url}/api/todos`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).then((response) => response.json());
    if (completedAt) {
      await fetch(`${service.url}/api/todos/${answer.todo.id}`, {
        method: 'PATCH',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ completedAt }),
      });
    }
  }
}

// ---- the story, as page scripts ----

// Helpers put in front of every step; each step is the body of an async function in the page.
const PAGE_HELPERS = `
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (what, test, ms = 10000) => {
  for (const end = Date.now() + ms; ; await sleep(25)) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out: ' + what);
  }
};
const fill = (selector, value) => {
  const input = $(selector);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const click = async (selector) => (await until(selector, () => $(selector))).click();
const cardOf = (content) => [...document.querySelectorAll('.todo')].find((c) => c.querySelector('h3').textContent === content);
const thumbsLoaded = () => [...document.querySelectorAll('img.thumb')].every((img) => img.src && img.complete);
`;

function steps(server) {
  const signIn = `
    fill('input[name="server"]', ${JSON.stringify(server)});
    fill('input[name="username"]', 'amy');
    fill('input[name="password"]', 'secret1');
    $('#login-form').requestSubmit();
    await until('the workspace', () => $('[data-menu="logout"]'));`;
  return [
    ['signin', `
      await until('the sign-in view', () => $('#login-form'));
      ${signIn}
      await click('[data-menu="logout"]');
      await until('the sign-in view again', () => $('#login-form'));
      await click('#probe');
      await until('the verdict', () => $('.health.ok'));`],
    ['signin-end', `
      document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
      await sleep(50);`],
    ['list', `
      ${signIn}
      await click('[data-filter="open"]');
      const card = await until('the card with a note', () => cardOf('周五前回复王老师的邮件'));
      card.querySelector('h3').click();
      await until('the expanded card', () => $('.todo.open .more'));
      await until('the thumbnails', thumbsLoaded);`],
    ['done', `
      await click('[data-filter="done"]');
      await until('the completed items', () => $('.todo.done'));`],
    ['review', `
      await click('[data-filter="open"]');
      await click('.todo.open [data-edit]');
      await until('the editor', () => $('#save-parsed'));`],
    ['account', `
      await click('#back');
      await click('#more');
      await click('[data-menu="account"]');
      await until('the account view', () => $('#save-account'));
      await click('.item-edit #check-update');
      await until('the update line', () => {
        const line = document.querySelectorAll('.item-edit .health')[1];
        return line && line.textContent && !line.textContent.startsWith('正在');
      });`],
    ['account-end', `
      $('.review').scrollTop = $('.review').scrollHeight;
      await sleep(50);`],
    ['banners', `
      await click('#back');
      const card = await until('the plain card', () => cardOf('买牛奶和鸡蛋'));
      card.querySelector('[data-delete]').click();
      await until('the undo banner', () => $('#undo'));
      await until('the clipboard banner', () => $('#clip-parse'));
      await until('the thumbnails', thumbsLoaded);`],
  ];
}

// ---- Chromium ----

async function chromiumShots() {
  const { startHarness } = await import('../ui/e2e/harness.mjs');
  const { GITHUB_LATEST } = await import('../ui/src/config.js');
  const h = await startHarness({ serviceOptions: { port: SERVICE_PORT } });
  const written = [];
  try {
    for (const width of WIDTHS) {
      await seedAccount(h.service, FIXED_NOW);
      const page = await h.newPage({ viewport: { width, height: HEIGHT }, open: false, bridge: { clipboard: '' } });
      await page.clock.setFixedTime(FIXED_NOW);
      await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
      await page.route(GITHUB_LATEST, (route) => route.fulfill({
        status: 200,
        headers: { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' },
        body: JSON.stringify({
          tag_name: 'v1.5.0',
          html_url: 'https://github.com/vetrio/vetrio-desktop/releases/tag/v1.5.0',
          assets: [{
            name: 'vetrio-1.5.0-setup.exe',
            browser_download_url: 'https://github.com/vetrio/vetrio-desktop/releases/download/v1.5.0/vetrio-1.5.0-setup.exe',
          }],
        }),
      }));
      await h.open(page);
      for (const [name, body] of steps(h.serviceUrl)) {
        if (name === 'banners') await page.evaluate((text) => { window.__vetrioHostFake.clipboard = text; }, CLIPBOARD_TEXT);
        await page.evaluate(`(async () => {${PAGE_HELPERS}${body}})()`);
        await page.mouse.move(0, HEIGHT - 1); // no hover look in the pictures
        const file = join(outDir, `chromium-${look}${width}-${name}.png`);
        await page.screenshot({ path: file });
        written.push(file);
      }
      await page.context().close();
    }
  } finally {
    await h.close();
  }
  return written;
}

// ---- WebKitGTK, in the real host ----

async function webkitShots(buildDir) {
  process.env.VETRIO_BUILD_DIR = buildDir;
  const driver = await import('../tests/host/driver.mjs');
  const { startFakeService } = await import('../ui/e2e/fake-service.mjs');
  const service = await startFakeService({ port: SERVICE_PORT });
  const written = [];
  let clipboardOwner = null;
  try {
    for (const width of WIDTHS) {
      await seedAccount(service, Date.now());
      const host = await driver.start(dark ? { env: { GTK_THEME: 'Adwaita:dark' } } : {});
      try {
        const window = await driver.findWindow();
        if (width !== 1120) {
          await driver.setWindowRect(host, { width, height: HEIGHT });
          await driver.waitFor(async () => (await driver.windowSize(window)).width === width, { what: `width ${width}` });
        }
        for (const [name, body] of steps(service.url)) {
          if (name === 'banners') clipboardOwner = ownClipboard(CLIPBOARD_TEXT);
          await driver.executeScript(host, `return (async () => {${PAGE_HELPERS}${body}; return true;})()`);
          await driver.xdotool('mousemove', 0, 999); // no hover look in the pictures
          const file = join(outDir, `webkitgtk-${look}${width}-${name}.png`);
          writeFileSync(file, await driver.screenshot(host));
          written.push(file);
        }
      } finally {
        clipboardOwner?.kill();
        clipboardOwner = null;
        await driver.stop(host);
      }
    }
  } finally {
    await service.close();
  }
  return written;
}

// Puts `text` on the X clipboard through an xclip that owns it until killed.
function ownClipboard(text) {
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'UTF8_STRING', '-i'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  owner.stdin.end(text);
  spawnSync('sleep', ['0.3']); // let xclip take the selection before the page reads it
  return owner;
}

// ---- the web app on phones, from the real service ----

const PHONE_SCREENS = [{ width: 390, height: 844 }, { width: 360, height: 740 }];

/** An account on the real service at `origin` with the story's items (pictures through ingest). */
async function seedWebAccount(origin, username, now) {
  const call = async (method, path, token, body) => {
    const response = await fetch(`${origin}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
    return response.json();
  };
  const { token } = await call('POST', '/api/auth/register', null, { username, password: 'secret1', displayName: '艾米' });
  await call('POST', '/api/ingest', token, { images: PICTURES.slice(0, 2) });
  for (const item of items(now)) {
    const { completedAt, imagesBase64, ...body } = item;
    const { todo } = await call('POST', '/api/todos', token, body);
    if (completedAt) await call('PATCH', `/api/todos/${todo.id}`, token, { completedAt });
  }
}

const WEB_STEPS = [
  ['signin', `await until('the sign-in view', () => $('#login-form'));`],
  ['list', `
    fill('input[name="username"]', USER);
    fill('input[name="password"]', 'secret1');
    $('#login-form').requestSubmit();
    await until('the workspace', () => $('[data-menu="logout"]'));
    const card = await until('the card with a note', () => cardOf('周五前回复王老师的邮件'));
    card.querySelector('h3').click();
    await until('the expanded card', () => $('.todo.open .more'));
    await until('the thumbnails', thumbsLoaded);`],
  ['done', `
    await click('[data-filter="done"]');
    await until('the completed items', () => $('.todo.done'));
    $('[data-filter="done"]').scrollIntoView({ inline: 'end' });`],
  ['menu', `
    await click('[data-filter="open"]');
    $('[data-filter="open"]').scrollIntoView({ inline: 'start' });
    await click('#more');
    await until('the menu', () => !$('#menu').hidden);`],
  ['review', `
    await click('#more');
    await click('.todo.open [data-edit]');
    await until('the editor', () => $('#save-parsed'));`],
  ['account', `
    await click('#back');
    await click('#more');
    await click('[data-menu="account"]');
    await until('the account view', () => $('#save-account'));`],
  ['account-end', `
    $('.review').scrollTop = $('.review').scrollHeight;
    await sleep(50);`],
  ['banners', `
    await click('#back');
    const card = await until('the plain card', () => cardOf('买牛奶和鸡蛋'));
    card.querySelector('[data-delete]').click();
    await until('the undo banner', () => $('#undo'));
    await until('the thumbnails', thumbsLoaded);`],
];

async function webPhoneShots() {
  const { chromium } = await import('playwright-core');
  const { CHROMIUM_FLAGS } = await import('../ui/e2e/harness.mjs');
  const { startServiceProgram } = await import('../ui/e2e/real-service.mjs');
  const service = await startServiceProgram();
  const origin = `http://127.0.0.1:${service.port}`;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });
  const written = [];
  let accounts = 0;
  try {
    for (const looks of ['', 'dark-']) {
      for (const screen of PHONE_SCREENS) {
        accounts += 1;
        const user = `amy${accounts}`;
        await seedWebAccount(origin, user, FIXED_NOW);
        const context = await browser.newContext({ viewport: screen, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
        const page = await context.newPage();
        await page.clock.setFixedTime(FIXED_NOW);
        await page.emulateMedia({ colorScheme: looks ? 'dark' : 'light' });
        await page.goto(`${origin}/`);
        const shoot = async (name) => {
          const file = join(outDir, `chromium-phone-${looks}${screen.width}-${name}.png`);
          await page.screenshot({ path: file });
          written.push(file);
        };
        for (const [name, body] of WEB_STEPS) {
          await page.evaluate(`(async () => {const USER = ${JSON.stringify(user)};${PAGE_HELPERS}${body}})()`);
          await shoot(name);
        }
        // A capture while offline: kept on the phone, the count beside the field.
        await page.evaluate(() => navigator.serviceWorker.ready);
        await context.setOffline(true);
        await page.fill('#capture-text', '晚上把快递拿回家');
        await page.press('#capture-text', 'Enter');
        await page.waitForSelector('.pending');
        await shoot('offline');
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await service.stop();
  }
  return written;
}

async function main() {
  mkdirSync(outDir, { recursive: true });
  if (args.includes('--web-phone')) {
    for (const file of await webPhoneShots()) console.log(`wrote ${file}`);
    return;
  }
  if (webkit && !process.env.VETRIO_SHOTS_INNER) {
    // Start again inside a session bus and a virtual X server, as the real-host suite runs.
    const rest = args.filter((a) => a !== '--webkitgtk' && a !== '--dark');
    const buildDir = resolve(rest[0] && !rest[0].startsWith('--') ? rest[0] : join(root, 'build'));
    const result = spawnSync('dbus-run-session', [
      '--', 'xvfb-run', '-a', '-s', '-screen 0 1600x1000x24 -nolisten tcp',
      process.execPath, fileURLToPath(import.meta.url), '--webkitgtk', ...(dark ? ['--dark'] : []), '--out', outDir,
    ], { stdio: 'inherit', env: { ...process.env, VETRIO_SHOTS_INNER: buildDir } });
    process.exit(result.status ?? 1);
  }
  const written = webkit ? await webkitShots(process.env.VETRIO_SHOTS_INNER) : await chromiumShots();
  for (const file of written) console.log(`wrote ${file}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
