// A static server for ui/ on 127.0.0.1, answering with the application's real content security
// policy (read from manifest.json) as the host does, so browser tests meet the same limits.
//
//   node ui/e2e/serve.mjs [--port 0]
//
// "/__blank" answers an empty document of the same origin (a place to prepare localStorage
// before the page script runs).

import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = dirname(dirname(fileURLToPath(import.meta.url)));
const manifest = JSON.parse(readFileSync(join(uiDir, '..', 'manifest.json'), 'utf8'));

/** The content security policy every answer carries. */
export const CSP = manifest.security.csp;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

function send(res, status, type, body) {
  res.writeHead(status, { 'Content-Type': type, 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
  res.end(body);
}

/** Serves `root` (ui/ by default) on 127.0.0.1:`port` (0 picks one). Resolves to { url, port, close() }. */
export async function startStaticServer({ port = 0, root = uiDir } = {}) {
  const server = createServer(async (req, res) => {
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    if (pathname === '/__blank') return send(res, 200, TYPES['.html'], '<!doctype html><title>blank</title>');
    const relative = normalize(decodeURIComponent(pathname === '/' ? '/index.html' : pathname));
    const file = join(root, relative);
    if (!file.startsWith(root + sep)) return send(res, 403, 'text/plain', 'forbidden');
    try {
      const body = await readFile(file);
      return send(res, 200, TYPES[extname(file)] || 'application/octet-stream', body);
    } catch {
      return send(res, 404, 'text/plain', 'not found');
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const actual = server.address().port;
  return {
    url: `http://127.0.0.1:${actual}`,
    port: actual,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const index = process.argv.indexOf('--port');
  const server = await startStaticServer({ port: index >= 0 ? Number(process.argv[index + 1]) : 0 });
  console.log(`serving ui/ on ${server.url}`);
  process.on('SIGINT', () => server.close().then(() => process.exit(0)));
  process.on('SIGTERM', () => server.close().then(() => process.exit(0)));
}
