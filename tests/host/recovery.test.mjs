// The real host when the page's web process dies: the page comes back, at
// most 3 times a minute; then the host says why on stderr and ends.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { assertNoGlibWarnings, buildDir, descendants, findWindow, sleep, waitFor } from './driver.mjs';

// The page's processes among the host's descendants (inside the sandbox's bwrap), by their own name.
const processName = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};
const webProcesses = (pid) => descendants(pid).filter((p) => processName(p).startsWith('WebKitWebProces'));

describe('a web process that dies', () => {
  let profile;
  let host;
  let stderr = '';
  let exit;
  before(() => {
    profile = mkdtempSync(join(tmpdir(), 'vetrio-recovery-'));
    // The shipped host, started as a user starts it.
    host = spawn(join(buildDir, 'vetrio'), [], {
      env: { ...process.env, XDG_DATA_HOME: join(profile, 'data'), XDG_CACHE_HOME: join(profile, 'cache') },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    host.stderr.on('data', (chunk) => { stderr += chunk; });
    exit = new Promise((done) => host.once('exit', (code, signal) => done({ code, signal })));
  });
  after(async () => {
    if (host.exitCode === null && host.signalCode === null) {
      host.kill();
      await exit;
    }
    rmSync(profile, { recursive: true, force: true });
  });

  it('brings the page back three times, then ends with a message and a failure status', async () => {
    await findWindow('理迅');
    // Each web process is given time to finish starting: WebKit itself aborts when one dies
    // before it has told the host its process id.
    const settled = async (pid) => { await sleep(2000); return pid; };
    let current = await settled(await waitFor(() => webProcesses(host.pid)[0], { what: 'the web process' }));
    for (let time = 1; time <= 3; time++) {
      process.kill(current, 'SIGKILL');
      const previous = current;
      current = await settled(await waitFor(() => webProcesses(host.pid).find((p) => p !== previous),
        { what: `a new web process after kill ${time}` }));
      assert.equal(host.exitCode, null, `the host still runs after kill ${time}: ${stderr}`);
    }
    process.kill(current, 'SIGKILL');
    const ended = await Promise.race([exit, new Promise((done) => setTimeout(() => done(null), 15_000))]);
    assert.deepEqual(ended, { code: 3, signal: null }, stderr);
    assert.match(stderr, /^理迅: the page's web process ended 4 times within 60 seconds; .+$/m);
    assertNoGlibWarnings(stderr);
  });
});
