// vetrio-service, the real program, behind the same handle as the fake service, so the browser
// stories that do not script faults run against it too.
//
// The program listens on a loopback port of its own; in front of it a small recording pass-through
// on the handle's port keeps `requests` in the fake's shape, and survives `reset()`, which
// restarts the program on a fresh data folder. `control()` has no meaning here and throws: a test
// that scripts faults belongs to the fake (see `itFake` in harness.mjs).

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { TODO_FIELDS } from './fake-service.mjs';

const repo = dirname(dirname(dirname(fileURLToPath(import.meta.url))));

/** Where the built program is: $VETRIO_SERVICE_BINARY, else build/service/vetrio-service. */
export const SERVICE_BINARY = process.env.VETRIO_SERVICE_BINARY || join(repo, 'build', 'service', 'vetrio-service');


/** Starts the program on a fresh data folder; resolves to { port, stop(), log() }. */
export function startServiceProgram({ allowOrigins = [], args = [] } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'vetrio-service-e2e-'));
  const child = spawn(SERVICE_BINARY, [
    '--listen', '127.0.0.1:0', '--data', data, '--threads', '8',
    ...allowOrigins.flatMap((origin) => ['--allow-origin', origin]), ...args,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  let started = false;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`vetrio-service did not start:\n${log}`)), 10_000);
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`cannot run ${SERVICE_BINARY} (build it first: cmake --build build --target vetrio-service): ${error.message}`));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`vetrio-service exited with ${code}:\n${log}`));
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(log);
      if (match && !started) {
        started = true;
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve({
          port: Number(match[1]),
          log: () => log,
          stop() {
            return new Promise((done) => {
              const finish = () => {
                rmSync(data, { recursive: true, force: true });
                done();
              };
              if (child.exitCode !== null || child.signalCode !== null) return finish();
              child.once('exit', finish);
              child.kill('SIGTERM');
              // A clean stop takes milliseconds; never wait on a stuck one.
              setTimeout(() => child.kill('SIGKILL'), 5000).unref();
              return undefined;
            });
          },
        });
      }
    });
  });
}

async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return Buffer.concat(chunks);
}

/**
 * The real service behind a handle like startFakeService's: { url, port, requests, clearRequests(),
 * reset(), seed(account) (a promise here), control() (throws), close() }.
 */
export async function startRealService({ allowOrigins = [] } = {}) {
  let program = await startServiceProgram({ allowOrigins });
  let ready = Promise.resolve();
  let requests = [];

  const proxy = createServer(async (req, res) => {
    try {
      await ready;
      const body = await readAll(req);
      const url = new URL(req.url, 'http://127.0.0.1');
      // As the fake does: the event stream's requests are not among `requests`.
      if (req.method !== 'OPTIONS' && url.pathname !== '/api/events') {
        requests.push({
          method: req.method,
          path: url.pathname + url.search,
          headers: {
            authorization: req.headers.authorization,
            'content-type': req.headers['content-type'],
            accept: req.headers.accept,
            origin: req.headers.origin,
          },
          body: req.method === 'GET' ? '' : body.toString('utf8'),
        });
      }
      const upstream = httpRequest({
        host: '127.0.0.1', port: program.port, method: req.method, path: req.url,
        headers: { ...req.headers, 'content-length': body.length },
      }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
      upstream.on('error', () => res.destroy());
      upstream.end(body);
    } catch {
      res.destroy();
    }
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  const port = proxy.address().port;
  const url = `http://127.0.0.1:${port}`;

  async function call(method, path, { token, body } = {}) {
    await ready;
    const response = await fetch(`http://127.0.0.1:${program.port}${path}`, {
      method,
      headers: {
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
        ...(body ? { 'Content-Type': 'application/json' } : {}),
      },
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await response.json().catch(() => null);
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(json)}`);
    return json;
  }

  const service = {
    real: true,
    url,
    port,
    modelConfigured: false,
    get requests() {
      return requests;
    },
    clearRequests() {
      requests = [];
    },
    /** Forgets everything: the program restarts on a new data folder (requests wait for it). */
    reset() {
      requests = [];
      // Chained, so resets in quick succession never leave a program behind.
      ready = ready.catch(() => {}).then(async () => {
        await program.stop();
        program = await startServiceProgram({ allowOrigins });
      });
      return ready;
    },
    control() {
      throw new Error('the real service cannot be steered; this test belongs to the fake service (itFake)');
    },
    /** An account with `todos` (created when new, else signed in to): resolves to { token, user }. */
    async seed({ username, password = 'secret1', displayName = '', ai = null, todos = [] }) {
      let session;
      try {
        session = await call('POST', '/api/auth/register', { body: { username, password, displayName } });
      } catch {
        session = await call('POST', '/api/auth/login', { body: { username, password } });
      }
      if (ai) {
        const me = await call('PATCH', '/api/me', { token: session.token, body: { ai } });
        session.user.ai = me.ai;
      }
      for (const record of todos) {
        const body = {};
        for (const key of TODO_FIELDS) if (key in record) body[key] = record[key];
        await call('POST', '/api/todos', { token: session.token, body });
      }
      return session;
    },
    async close() {
      await ready.catch(() => {});
      proxy.closeAllConnections();
      await new Promise((resolve) => proxy.close(resolve));
      await program.stop();
    },
  };
  return service;
}
