// The page in the real host: the stored files, the content security policy,
// the navigation guard and the persistent local store.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { appOrigin, closeWindow, currentUrl, executeScript, sleep, start, stop, waitFor } from './driver.mjs';

const POLICY = "default-src 'self'; connect-src 'self' http: https:; img-src 'self' blob: data:; "
  + "style-src 'self' 'unsafe-inline'";

describe('the stored files', () => {
  let host;
  before(async () => { host = await start(); });
  after(() => stop(host));

  it('shows the document from the app origin, and its module script runs', async () => {
    assert.equal(await currentUrl(host), `${appOrigin}/index.html`);
    assert.equal(await executeScript(host, 'return document.title'), '理迅');
    // The page script draws into #app; a module script runs only when served as script.
    assert.ok(await executeScript(host, 'return document.getElementById("app").childElementCount > 0'));
    assert.ok(await executeScript(host, 'return getComputedStyle(document.body).margin !== ""'));
  });

  it('serves each file with its MIME type, the policy only with the document', async () => {
    const heads = await executeScript(host, `return Promise.all(
      ['/index.html', '/app.js?v=3', '/app.js', '/styles.css?v=3'].map(async (path) => {
        const response = await fetch(path);
        return [path, response.status, response.headers.get('content-type'),
                response.headers.get('content-security-policy'), (await response.text()).length];
      }))`);
    const [html, versioned, plain, css] = heads;
    assert.deepEqual(html.slice(0, 4), ['/index.html', 200, 'text/html', POLICY]);
    assert.deepEqual(versioned.slice(0, 4), ['/app.js?v=3', 200, 'text/javascript', null]);
    assert.deepEqual(plain.slice(0, 4), ['/app.js', 200, 'text/javascript', null]);
    assert.equal(plain[4], versioned[4], 'the same script with and without the query');
    assert.deepEqual(css.slice(0, 4), ['/styles.css?v=3', 200, 'text/css', null]);
  });

  it('answers an unknown path with a failed load', async () => {
    const outcome = await executeScript(host,
      'return fetch("/missing.js").then((r) => "status " + r.status, (e) => "failed: " + e.message)');
    assert.match(outcome, /failed|status 404/);
  });
});

describe('the content security policy and the navigation guard', () => {
  let host;
  let server;
  let requests = 0;
  before(async () => {
    server = createServer((request, response) => {
      requests++;
      response.writeHead(200, { 'content-type': 'text/html', 'access-control-allow-origin': '*' });
      response.end('<p>elsewhere</p>');
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    host = await start();
  });
  after(async () => {
    await stop(host);
    server.close();
  });
  const elsewhere = () => `http://127.0.0.1:${server.address().port}/`;

  it('blocks an inline script and reports the violation', async () => {
    const outcome = await executeScript(host, `return new Promise((done) => {
      let violation = null;
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective; });
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.append(script);
      setTimeout(() => done([window.__inlineRan === true, violation]), 300);
    })`);
    assert.deepEqual(outcome, [false, 'script-src-elem']);
  });

  it('blocks eval and inline event handlers', async () => {
    const outcome = await executeScript(host, `return new Promise((done) => {
      let evaluated;
      try { evaluated = eval('1 + 1'); } catch (e) { evaluated = e.name; }
      const img = document.createElement('img');
      img.setAttribute('onerror', 'window.__handlerRan = true');
      img.src = 'data:,x';
      document.body.append(img);
      setTimeout(() => done([evaluated, window.__handlerRan === true]), 300);
    })`);
    assert.deepEqual(outcome, ['EvalError', false]);
  });

  it('allows fetch to any http address', async () => {
    const text = await executeScript(host, `return fetch(${JSON.stringify(elsewhere())}).then((r) => r.text())`);
    assert.equal(text, '<p>elsewhere</p>');
  });

  it('keeps other origins out of the window and out of frames', async () => {
    const before = requests;
    await executeScript(host, `location.href = ${JSON.stringify(elsewhere())}; return true`);
    await sleep(500);
    assert.equal(await currentUrl(host), `${appOrigin}/index.html`);
    const frame = await executeScript(host, `return new Promise((done) => {
      const frame = document.createElement('iframe');
      frame.src = ${JSON.stringify(elsewhere())};
      document.body.append(frame);
      setTimeout(() => { let href; try { href = frame.contentWindow.location.href; } catch { href = 'cross-origin'; }
                         frame.remove(); done(href); }, 500);
    })`);
    assert.notEqual(frame, elsewhere());
    assert.equal(await executeScript(host, `return window.open(${JSON.stringify(elsewhere())}) === null`), true);
    await sleep(300);
    assert.equal(requests, before, 'no page from elsewhere was requested');
    assert.equal(await currentUrl(host), `${appOrigin}/index.html`);
  });
});

describe('the start page is the only page', () => {
  let host;
  before(async () => { host = await start(); });
  after(() => stop(host));

  it('stays on the start page when the page goes to another path of its own origin', async () => {
    for (const target of ['/nope', '/app.js', '/styles.css?v=3', '/', `${appOrigin}/index.html/x`, 'vetrio://other/index.html']) {
      await executeScript(host, 'window.__still = true; location.href = arguments[0]; return true', [target]);
      await sleep(400);
      assert.equal(await currentUrl(host), `${appOrigin}/index.html`, target);
      assert.equal(await executeScript(host, 'return window.__still === true && document.title'), '理迅',
        `${target}: the same document still runs`);
    }
    const frame = await executeScript(host, `return new Promise((done) => {
      const frame = document.createElement('iframe');
      frame.src = '/nope';
      document.body.append(frame);
      setTimeout(() => { const href = frame.contentWindow.location.href; frame.remove(); done(href); }, 500);
    })`);
    assert.equal(frame, 'about:blank', 'a frame is kept off other paths too');
  });

  it('goes to the start page with a query', async () => {
    await executeScript(host, 'window.__still = true; location.href = "/index.html?from=test"; return true');
    await waitFor(async () => (await currentUrl(host)) === `${appOrigin}/index.html?from=test`, { what: 'the navigation' });
    await waitFor(() => executeScript(host, 'return document.readyState === "complete"'), { what: 'the load' });
    assert.equal(await executeScript(host, 'return window.__still === undefined && typeof window.vetrioHost'), 'object');
  });
});

describe('the local store', () => {
  it('keeps what the page wrote across a restart', async () => {
    const first = await start();
    const value = `kept ${Date.now()}`;
    try {
      await executeScript(first, 'localStorage.setItem("vetrio.test", arguments[0]); return true', [value]);
      await closeWindow(first);  // as the user closes it
    } finally {
      await stop(first, { keepData: true });
    }
    const second = await start({ dataDir: first.profile });
    try {
      assert.equal(await executeScript(second, 'return localStorage.getItem("vetrio.test")'), value);
    } finally {
      await stop(second);
      second.ownsDataDir = true;
      await stop(second);
    }
  });
});
