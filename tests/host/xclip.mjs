// The X clipboard's owner in the real-host suite: xclip, kept in the
// foreground so each test can end it.
import { spawn } from 'node:child_process';

import { output, waitFor } from './driver.mjs';

/**
 * Puts `bytes` on the clipboard as `target`, owned by an xclip that stays
 * until taken() ends it. Resolves once the X server names it the owner.
 */
export async function ownClipboard(bytes, target = 'UTF8_STRING') {
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', target, '-i'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  owner.stdin.end(bytes);
  await waitFor(async () => (await output('xclip', ['-selection', 'clipboard', '-o', '-t', 'TARGETS']))
    .split('\n').includes(target), { what: `xclip to own the clipboard as ${target}` });
  return {
    async taken() {
      if (owner.exitCode !== null || owner.signalCode !== null) return;
      const exited = new Promise((done) => owner.once('exit', done));
      owner.kill();
      await exited;
    },
  };
}
