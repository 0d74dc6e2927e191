// Files dropped on the real host's window from another program, and drags
// that start inside the page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeService } from '../../ui/e2e/fake-service.mjs';
import { buildDir, drag, executeScript, register, sleep, start, stop, waitFor } from './driver.mjs';

// Records every drop the page sees, as the page's own handler would get it.
const RECORD_DROPS = `
  window.__drops = [];
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    const files = await Promise.all([...e.dataTransfer.files].map(async (f) =>
      [f instanceof File, f.name, f.type, Array.from(new Uint8Array(await f.arrayBuffer()))]));
    window.__drops.push(files);
  });
  return true`;

describe('file drops', () => {
  let host;
  let folder;
  let source;
  let service;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vetrio-drop-'));
    service = await startFakeService({ port: 0 });
    host = await start();
  });
  after(async () => {
    source?.kill();
    await stop(host);
    await service?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  it('hands pictures dragged from another program to the page as real Files, no others, none too large', async () => {
    const picture = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 255, 128, 7]);
    writeFileSync(join(folder, '图片 1.png'), picture);
    writeFileSync(join(folder, 'note.txt'), '理迅\n');
    writeFileSync(join(folder, 'large.jpg'), Buffer.alloc(8 * 1024 * 1024 + 1, 0xff));
    await executeScript(host, RECORD_DROPS);
    source = spawn(join(buildDir, 'tests/host/vetrio-drag-source'),
      ['1300', '100', join(folder, 'note.txt'), join(folder, '图片 1.png'), join(folder, 'large.jpg')],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((done) => source.stdout.once('data', done));
    await sleep(300);
    await drag({ x: 1350, y: 150 }, { x: 500, y: 300 });
    const drops = await waitFor(() => executeScript(host, 'return __drops.length > 0 && __drops'),
      { what: 'the drop' });
    await sleep(300);
    assert.equal((await executeScript(host, 'return __drops')).length, 1, 'one drop event with files');
    assert.deepEqual(drops[0], [[true, '图片 1.png', 'image/png', [...picture]]]);
  });

  it('yields no file for a drag that starts inside the page, even one naming a file', async () => {
    writeFileSync(join(folder, 'secret.txt'), 'not for the page');
    await executeScript(host, `
      window.__drops = [];
      const handle = document.createElement('div');
      handle.textContent = 'drag me';
      handle.draggable = true;
      handle.style.cssText = 'position:fixed;left:20px;top:20px;width:120px;height:60px;background:#ccc;z-index:9';
      handle.addEventListener('dragstart', (e) => {
        e.dataTransfer.setData('text/uri-list', arguments[0]);
        e.dataTransfer.setData('text/plain', arguments[0]);
      });
      document.body.append(handle);
      return true`, [`file://${join(folder, 'secret.txt')}`]);
    await drag({ x: 60, y: 50 }, { x: 600, y: 400 });
    const drops = await waitFor(() => executeScript(host, 'return __drops.length > 0 && __drops'),
      { what: 'the drop' });
    assert.deepEqual(drops, [[]]);
  });

  it('hands nothing to a drop the page makes up itself, after a real drag left the window', async () => {
    writeFileSync(join(folder, 'private.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 9, 9, 9]));
    source?.kill();
    await executeScript(host, 'window.__drops = []; return true');  // the recorder of the first test stays
    source = spawn(join(buildDir, 'tests/host/vetrio-drag-source'),
      ['1300', '100', join(folder, 'private.png')], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((done) => source.stdout.once('data', done));
    await sleep(300);
    // Over the window (WebKit asks for the drag's data there), then out again and released
    // on the bare screen, where nothing takes it.
    await drag({ x: 1350, y: 150 }, { x: 1400, y: 900 }, { via: [{ x: 500, y: 300 }] });
    await sleep(500);
    const forged = await executeScript(host, `
      const target = document.querySelector('#app') ?? document.body;
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
      return new Promise((done) => setTimeout(() => done(__drops), 1000))`);
    assert.deepEqual(forged, [[]], 'the made-up drop reaches the page as made, without files');
  });

  it('sends pictures dropped on the workspace to the service, other files left out', async () => {
    source?.kill();
    await register(host, service.url, 'dora');
    const picture = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
    writeFileSync(join(folder, 'receipt.png'), picture);
    writeFileSync(join(folder, 'readme.txt'), 'not a picture');
    source = spawn(join(buildDir, 'tests/host/vetrio-drag-source'),
      ['1300', '100', join(folder, 'readme.txt'), join(folder, 'receipt.png')], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((done) => source.stdout.once('data', done));
    await sleep(300);
    await drag({ x: 1350, y: 150 }, { x: 700, y: 450 });
    const ingest = await waitFor(() => service.requests.find((r) => r.method === 'POST' && r.path === '/api/ingest'), { what: 'the ingest request' });
    assert.deepEqual(JSON.parse(ingest.body), { images: [picture.toString('base64')] });
    await waitFor(async () => (await executeScript(host, 'return document.querySelector(".status").textContent')) === '已记入 1 条',
      { what: 'the status line' });
  });
});
