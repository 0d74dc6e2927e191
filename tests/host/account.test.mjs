// The account view, the probe, the update check and the stylesheet in the real WebKitGTK window:
// a new user probes a service, checks for an update and changes display name, password and model
// settings; computed styles of the key classes, and one column at 860 px against two at 1120.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeService } from '../../ui/e2e/fake-service.mjs';
import { findWindow, runPage, setWindowRect, start, stop, waitFor, windowSize } from './driver.mjs';

const page = runPage;

const healthLines = (host, scope) => page(host, `
  return [...document.querySelectorAll(${JSON.stringify(`${scope} .health`)})].map((p) => [p.className, p.textContent]);`);

describe('account and upkeep in the real window', () => {
  let host;
  let service;
  before(async () => {
    service = await startFakeService({ port: 0 });
    host = await start();
  });
  after(async () => {
    if (host) await stop(host);
    await service?.close();
  });

  it('probes the typed address from the sign-in view', async () => {
    await page(host, `
      await until('the sign-in view', () => $('#login-form'));
      fill('input[name="server"]', args[0]);
      $('#probe').click();
      await until('the verdict', () => $('#login-form .health.ok'));`, [`${service.url}/`]);
    const [[className, text], [, update]] = await healthLines(host, '#login-form');
    assert.equal(className, 'health ok');
    assert.match(text, new RegExp(`^服务端工作正常\\n地址 ${service.url}\\n模型密钥未配置，不影响登录和同步\\n耗时 \\d+ 毫秒$`));
    assert.equal(update, '安装包从 GitHub Releases 下载');
    assert.equal(service.requests.filter((r) => r.path === '/api/health').length, 1);
  });

  it('checks for an update and shows the outcome in the update line', async () => {
    // No network here: whatever the outcome, it is one of the check's own messages.
    await page(host, `
      $('#check-update').click();
      await until('the outcome', () => {
        const line = document.querySelectorAll('#login-form .health')[1].textContent;
        return !line.startsWith('正在') && line !== '安装包从 GitHub Releases 下载';
      }, 60000);`);
    const [, [, update]] = await healthLines(host, '#login-form');
    assert.match(update, /^(GitHub 检查更新失败：.+|GitHub 最新版是 .+|GitHub 有新版本 .+|发现新版本 .+)/s);
  });

  it('registers, then saves display name, password and model settings', async () => {
    await page(host, `
      fill('input[name="server"]', args[0]);
      fill('input[name="username"]', 'amy');
      fill('input[name="password"]', 'secret1');
      $('#register').click();
      await until('the workspace', () => $('[data-menu="account"]'));
      $('[data-menu="account"]').click();
      await until('the account view', () => $('#save-account'));
      fill('#profile-name', ' 艾米 ');
      fill('#old-password', 'secret1');
      fill('#new-password', 'secret2');
      fill('#ai-url', ' https://models.example/v1 ');
      fill('#ai-model', 'm-large');
      fill('#ai-key', ' key-1 ');
      $('#save-account').click();
      await until('the saved status', () => $('.item-edit .status').textContent === '账号已更新');`, [service.url]);
    const sent = service.requests.filter((r) => ['/api/me', '/api/auth/password'].includes(r.path) && r.method !== 'OPTIONS');
    assert.deepEqual(sent.map((r) => `${r.method} ${r.path}`), ['PATCH /api/me', 'POST /api/auth/password']);
    assert.deepEqual(JSON.parse(sent[0].body), {
      displayName: '艾米',
      ai: { baseUrl: 'https://models.example/v1', model: 'm-large', apiKey: 'key-1' },
    });
    const shown = await page(host, `
      return [$('#profile-name').value, $('#old-password').value, $('#new-password').value, $('#ai-key').value,
        $('aside .quiet').textContent];`);
    assert.deepEqual(shown, ['艾米', '', '', 'key-1', '艾米 · 未完成 0']);

    // The new password signs in; "返回" shows the status in the list.
    const login = await fetch(`${service.url}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'amy', password: 'secret2' }),
    });
    assert.equal(login.status, 200);
    assert.equal(await page(host, `
      $('#back').click();
      await until('the list', () => $('.list'));
      return $('.list .status').textContent;`), '账号已更新');
  });

  it('a refused password change shows its message and keeps the user signed in', async () => {
    const outcome = await page(host, `
      $('#more').click();
      $('[data-menu="account"]').click();
      await until('the account view', () => $('#save-account'));
      fill('#old-password', 'wrong-pass');
      fill('#new-password', 'secret3');
      $('#save-account').click();
      await until('the message', () => $('.item-edit .status').textContent === '原密码不正确');
      return [Boolean($('#save-account')), Boolean($('[data-menu="logout"]'))];`);
    assert.deepEqual(outcome, [true, true]);
  });
});

describe('the look in the real window', () => {
  let host;
  let service;
  let window;
  before(async () => {
    service = await startFakeService({ port: 0 });
    const HOUR = 3_600_000;
    service.seed({
      username: 'amy',
      todos: [
        { content: '报税', timeMillis: Date.now() - 2 * HOUR, necessity: 'must', importance: 'high' },
        { content: '打电话', timeMillis: Date.now() + 2 * HOUR, necessity: 'must' },
        { content: '买牛奶', completedAt: Date.now() - HOUR },
      ],
    });
    host = await start();
    window = await findWindow();
    await page(host, `
      await until('the sign-in view', () => $('#login-form'));
      fill('input[name="server"]', args[0]);
      fill('input[name="username"]', 'amy');
      fill('input[name="password"]', 'secret1');
      $('#login-form').requestSubmit();
      await until('the cards', () => $('.todo'));`, [service.url]);
  });
  after(async () => {
    if (host) await stop(host);
    await service?.close();
  });

  const styles = (selector, properties) => page(host, `
    const element = $(args[0]);
    if (!element) throw new Error('no element ' + args[0]);
    const computed = getComputedStyle(element);
    return args[1].map((name) => computed.getPropertyValue(name));`, [selector, properties]);

  it('colours the dots, chips and probe line as the stylesheet says', async () => {
    const cases = [
      // [selector, properties, values]
      ['.todo.late.must .mark', ['background-color', 'width', 'border-radius'], ['rgb(255, 59, 48)', '8px', '99px']],
      ['.todo.must:not(.late) .mark', ['background-color'], ['rgb(28, 28, 30)']],
      ['.todo.late .meta', ['color'], ['rgb(255, 59, 48)']],
      ['.nav.active', ['background-color', 'color', 'border-radius'], ['rgba(0, 0, 0, 0.06)', 'rgb(28, 28, 30)', '12px']],
      ['.nav.warn em', ['color'], ['rgb(255, 59, 48)']],
      ['#menu', ['display'], ['none']],
      ['.side', ['background-color', 'z-index', 'padding-top'], ['rgb(247, 247, 248)', '5', '28px']],
      ['.btn', ['background-color', 'color', 'min-height', 'border-radius'], ['rgb(0, 122, 255)', 'rgb(255, 255, 255)', '44px', '14px']],
      ['.group', ['background-color', 'border-radius'], ['rgb(255, 255, 255)', '18px']],
      ['body', ['background-color', 'margin-top'], ['rgb(245, 245, 247)', '0px']],
    ];
    for (const [selector, properties, values] of cases) {
      assert.deepEqual(await styles(selector, properties), values, selector);
    }
    await page(host, `
      document.querySelector('[data-filter="done"]').click();
      await until('the completed card', () => $('.todo.done'));`);
    assert.deepEqual(await styles('.todo.done', ['opacity']), ['0.5']);
    assert.deepEqual(await styles('.todo.done h3', ['text-decoration-line', 'color']), ['line-through', 'rgb(142, 142, 147)']);
  });

  it('lays out two columns at 1120 px and one at 860 px', async () => {
    const layout = () => page(host, `
      const side = $('.side').getBoundingClientRect();
      const main = $('.main').getBoundingClientRect();
      const style = getComputedStyle($('.side'));
      return { columns: getComputedStyle($('.shell')).gridTemplateColumns, sideWidth: side.width, mainX: main.x,
        mainBelow: main.y >= side.bottom, right: style.borderRightStyle, bottom: style.borderBottomWidth };`);
    assert.deepEqual(await layout(), {
      columns: '240px 880px', sideWidth: 240, mainX: 240, mainBelow: false, right: 'solid', bottom: '0px',
    });
    await setWindowRect(host, { width: 860, height: 760 });
    await waitFor(async () => (await windowSize(window)).width === 860, { what: 'the narrow window' });
    await waitFor(async () => (await page(host, 'return innerWidth')) === 860, { what: 'the web view to follow' });
    assert.deepEqual(await layout(), {
      columns: '860px', sideWidth: 860, mainX: 0, mainBelow: true, right: 'none', bottom: '1px',
    });
    await setWindowRect(host, { width: 1120, height: 760 });
  });
});

describe('exports saved by the real window', () => {
  let host;
  let service;
  let downloads;
  before(async () => {
    service = await startFakeService({ port: 0 });
    service.seed({ username: 'amy', todos: [{ content: '交房租', timeMillis: Date.now() + 3_600_000 }] });
    // The user's download folder, as a desktop names it in user-dirs.dirs.
    const config = mkdtempSync(join(tmpdir(), 'vetrio-config-'));
    downloads = join(config, 'saved here');
    writeFileSync(join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    host = await start({ env: { XDG_CONFIG_HOME: config } });
    await page(host, `
      await until('the sign-in view', () => $('#login-form'));
      fill('input[name="server"]', args[0]);
      fill('input[name="username"]', 'amy');
      fill('input[name="password"]', 'secret1');
      $('#login-form').requestSubmit();
      await until('the cards', () => $('.todo'));
      $('[data-menu="account"]').click();
      await until('the account view', () => $('#export-json'));`, [service.url]);
  });
  after(async () => {
    if (host) await stop(host);
    await service?.close();
  });

  const saved = () => (existsSync(downloads) ? readdirSync(downloads).sort() : []);

  it('saves each export in the download folder, numbered when its name is taken, and says where', async () => {
    for (const [button, name, wanted] of [
      ['#export-json', 'vetrio-export.json', ['vetrio-export.json']],
      ['#export-json', 'vetrio-export (2).json', ['vetrio-export (2).json', 'vetrio-export.json']],
      ['#export-ics', 'vetrio-export.ics', ['vetrio-export (2).json', 'vetrio-export.ics', 'vetrio-export.json']],
    ]) {
      // The page says the name the host gave the file, once the host has written it.
      const status = await page(host, `
        $(args[0]).click();
        try {
          await until('the status', () => $('.status')?.textContent === '已保存到下载文件夹：' + args[1]);
        } catch {}
        return $('.status')?.textContent;`, [button, name]);
      assert.equal(status, `已保存到下载文件夹：${name}`);
      // The file is written by the web process once the page has handed it over: wait for it.
      await waitFor(() => saved().length === wanted.length && saved().every((name) => !name.endsWith('.wkdownload')), {
        what: `${wanted.length} saved files`,
      });
      assert.deepEqual(saved(), wanted);
    }
    const file = JSON.parse(readFileSync(join(downloads, 'vetrio-export.json'), 'utf8'));
    assert.deepEqual(file.todos.map((todo) => todo.content), ['交房租']);
    assert.match(readFileSync(join(downloads, 'vetrio-export.ics'), 'utf8'), /^BEGIN:VCALENDAR/);
  });
});
