// Shared set-up of the browser tests: Debian's Chromium through playwright-core, ui/ served with the
// real content security policy, the fake vetrio service, and an optional fake host bridge.
//
// Typical use in a ui/e2e/*.test.js file:
//   const h = await startHarness();            // in before(); h.close() in after()
//   const page = await h.newPage();            // fresh profile, fake bridge, page started
//   const { page } = await h.signedIn({ username: 'amy', todos: [{ content: '买牛奶' }] });
//   h.service.control({ path: '/api/todos', status: 500, once: true });
//   await h.storage(page)                      // every localStorage entry of the page
//
// The service is reached as h.serviceUrl, "http://vetrio.test:{port}": Chromium maps that name to
// 127.0.0.1, and the client does not count it as a local address, so it survives a restart
// (a typed 127.0.0.1 address would be replaced by the public one at the next start). Every
// other name resolves to nothing, so no test reaches outside this machine.

import { it } from 'node:test';
import { chromium } from 'playwright-core';
import { startFakeService } from './fake-service.mjs';
import { startRealService } from './real-service.mjs';
import { startStaticServer } from './serve.mjs';

/**
 * VETRIO_E2E_SERVICE=real runs the stories against vetrio-service (the built program) instead of
 * the fake; stories that script faults or lean on the fake's stand-ins use `itFake` and are
 * skipped there.
 */
export const REAL_SERVICE = process.env.VETRIO_E2E_SERVICE === 'real';
export const itFake = REAL_SERVICE ? it.skip : it;

export const SERVICE_HOST = 'vetrio.test';
export const SEALED = 'vetrio-sealed:';

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
  `--host-resolver-rules=MAP ${SERVICE_HOST} 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1`,
];

/** The protected form the fake bridge gives `value` (reversible, but never the clear text). */
export function seal(value) {
  return SEALED + Buffer.from(`fake:${value}`, 'utf8').toString('base64');
}

// Runs in the page before its scripts: a frozen window.vetrioHost like the host's, plus
// window.__vetrioHostFake to steer it ({ clipboard, failProtect, failUnprotect, protectDelayMs })
// and to read the calls it received.
function installFakeBridge(options) {
  const fake = {
    clipboard: '',
    failProtect: false,
    failUnprotect: false,
    protectDelayMs: 0,
    ...options,
    calls: [],
  };
  const marker = 'vetrio-sealed:';
  const toBase64 = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
  const fromBase64 = (text) => new TextDecoder('utf-8', { fatal: true }).decode(
    Uint8Array.from(atob(text), (c) => c.charCodeAt(0)),
  );
  const later = (ms, fn) => new Promise((resolve, reject) => {
    setTimeout(() => {
      try {
        resolve(fn());
      } catch (error) {
        reject(error);
      }
    }, ms);
  });
  function invoke(command, args) {
    fake.calls.push({ command, args });
    const value = args && typeof args.value === 'string' ? args.value : null;
    switch (command) {
      case 'read_clipboard':
        return Promise.resolve(String(fake.clipboard ?? ''));
      case 'protect_secret':
        return later(fake.protectDelayMs, () => {
          if (fake.failProtect || value === null) throw new Error('protection unavailable');
          return marker + toBase64(`fake:${value}`);
        });
      case 'unprotect_secret':
        return later(0, () => {
          if (fake.failUnprotect || value === null || !value.startsWith(marker)) throw new Error('cannot unprotect');
          const plain = fromBase64(value.slice(marker.length));
          if (!plain.startsWith('fake:')) throw new Error('cannot unprotect');
          return plain.slice(5);
        });
      default:
        return Promise.reject(new Error(`unknown command ${command}`));
    }
  }
  window.__vetrioHostFake = fake;
  Object.defineProperty(window, 'vetrioHost', { value: Object.freeze({ invoke }), enumerable: true });
}

/**
 * Launches Chromium and starts the UI server and the service (the fake, or the real one) on free ports.
 * Resolves to the harness; call close() when done.
 */
export async function startHarness({ serviceOptions = {} } = {}) {
  const ui = await startStaticServer({ port: 0 });
  const service = REAL_SERVICE
    ? await startRealService({ allowOrigins: [ui.url] })
    : await startFakeService({ port: 0, ...serviceOptions });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  const contexts = new Set();

  const h = {
    browser,
    service,
    ui,
    /** The service address a user types: not local to the client, reached on 127.0.0.1. */
    serviceUrl: `http://${SERVICE_HOST}:${service.port}`,
    /** The same service by its loopback address, which the client counts as local. */
    localServiceUrl: service.url,
    appUrl: `${ui.url}/index.html`,

    /**
     * A page in a fresh profile. `bridge`: false for none, true or an options object for the fake
     * one. `stored`: localStorage entries put in place before the page script runs. `viewport`.
     * `open`: false to leave the page blank (then call h.open(page)).
     */
    async newPage({ bridge = true, stored = null, viewport = { width: 1120, height: 760 }, open = true } = {}) {
      const context = await browser.newContext({ viewport });
      contexts.add(context);
      if (bridge) await context.addInitScript(installFakeBridge, bridge === true ? {} : bridge);
      const page = await context.newPage();
      if (stored) {
        await page.goto(`${ui.url}/__blank`);
        await page.evaluate((entries) => {
          for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        }, stored);
      }
      if (open) await h.open(page);
      return page;
    },

    /** Loads the app into `page` and waits until the first view is drawn. */
    async open(page) {
      await page.goto(h.appUrl);
      await h.ready(page);
      return page;
    },

    /** Reloads `page` and waits until the first view is drawn again. */
    async reload(page) {
      await page.reload();
      await h.ready(page);
      return page;
    },

    /** Waits until #app holds a drawn view. */
    async ready(page) {
      await page.waitForSelector('#app > *', { state: 'attached' });
    },

    /**
     * An account on the fake service (created when new) with `todos`, and a page that starts
     * signed in to it through its stored session. Resolves to { page, token, user }.
     */
    async signedIn({ username = 'amy', password = 'secret1', displayName = '', todos = [], bridge = true, stored = {} } = {}) {
      const { token, user } = await service.seed({ username, password, displayName, todos });
      const page = await h.newPage({
        bridge,
        stored: {
          'vetrio.server': h.serviceUrl,
          'vetrio.token': bridge ? seal(token) : token,
          'vetrio.user': user.username,
          'vetrio.userId': user.id,
          'vetrio.display': user.displayName,
          ...stored,
        },
      });
      return { page, token, user };
    },

    /** Every localStorage entry of the page's origin, as a plain object. */
    storage(page) {
      return page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
    },

    /** Waits until the page's localStorage satisfies `predicate(entries)`; resolves to the entries. */
    async waitForStorage(page, predicate, timeout = 5000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const entries = await h.storage(page);
        if (predicate(entries)) return entries;
        if (Date.now() > deadline) throw new Error(`storage never matched: ${JSON.stringify(entries)}`);
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
    },

    /** Waits until `predicate()` (run in Node, e.g. over h.service.requests) is true. */
    async waitFor(predicate, { timeout = 5000, message = 'condition never held' } = {}) {
      const deadline = Date.now() + timeout;
      while (!(await predicate())) {
        if (Date.now() > deadline) throw new Error(message);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },

    /** The text the page's own fetch fails with for `url` (the browser's error text). */
    fetchErrorText(page, url) {
      return page.evaluate((target) => fetch(target).then(() => null, (error) => error.message), url);
    },

    /** The host calls the fake bridge of `page` received: [{ command, args }]. */
    hostCalls(page) {
      return page.evaluate(() => window.__vetrioHostFake?.calls ?? []);
    },

    /** Fills the sign-in form of `page` (only the fields given). */
    async fillLogin(page, { server, displayName, username, password } = {}) {
      if (server !== undefined) await page.fill('input[name="server"]', server);
      if (displayName !== undefined) await page.fill('input[name="displayName"]', displayName);
      if (username !== undefined) await page.fill('input[name="username"]', username);
      if (password !== undefined) await page.fill('input[name="password"]', password);
    },

    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close().catch(() => {});
      await ui.close();
      await service.close();
    },
  };
  return h;
}
