// Measures read_clipboard as the page sees it: the time from invoke() to the
// answer, in the real host's window, median over 100 calls, for 10 characters
// and for 1 MiB of UTF-8 text put on the X clipboard by xclip. Prints figures;
// never fails on one.
//
//   node scripts/bench-clipboard.mjs [BUILD_DIR] [--calls 100]
//
// Needs the automation build (-DVETRIO_BUILD_E2E=ON). Without a display it
// runs itself inside dbus-run-session and xvfb-run.
import { spawnSync } from 'node:child_process';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const args = process.argv.slice(2);
const callsAt = args.indexOf('--calls');
const CALLS = callsAt >= 0 ? Number(args[callsAt + 1]) : 100;
const buildArg = args.find((a, i) => !a.startsWith('--') && args[i - 1] !== '--calls');
process.env.VETRIO_BUILD_DIR = resolve(buildArg ?? process.env.VETRIO_BUILD_DIR ?? 'build');

if (!process.env.DISPLAY) {
  const self = fileURLToPath(import.meta.url);
  const { status } = spawnSync('dbus-run-session', ['--', 'xvfb-run', '-a', process.execPath, self, ...args],
    { stdio: 'inherit' });
  process.exit(status ?? 1);
}

const { executeScript, start, stop } = await import('../tests/host/driver.mjs');
const { ownClipboard } = await import('../tests/host/xclip.mjs');

// Exactly `bytes` bytes of mixed ASCII and CJK text.
function textOfBytes(bytes) {
  const unit = 'vetrio 理迅 clipboard 剪贴板\n';
  let text = unit.repeat(Math.ceil(bytes / Buffer.byteLength(unit)));
  while (Buffer.byteLength(text) > bytes) text = text.slice(0, -1);
  return text + 'x'.repeat(bytes - Buffer.byteLength(text));
}

// Times `calls` sequential invokes inside the page (performance.now()), after
// one warm-up call; also checks that each answer had the expected length.
// WebKit coarsens performance.now() to whole milliseconds, so the total over
// all calls is taken too: its mean is exact where one call is below 1 ms.
const MEASURE = `
  const [calls, expected] = arguments;
  const times = [];
  let wrong = 0;
  const once = async () => {
    const t0 = performance.now();
    const text = await window.vetrioHost.invoke('read_clipboard');
    const t = performance.now() - t0;
    if (text.length !== expected) wrong += 1;
    return t;
  };
  return (async () => {
    await once();
    wrong = 0;
    const start = performance.now();
    for (let i = 0; i < calls; i += 1) times.push(await once());
    return { times, wrong, total: performance.now() - start };
  })();`;

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

const host = await start();
try {
  const cases = [
    ['10 characters', '理迅 clip 1!'],
    ['1 MiB of UTF-8', textOfBytes(1 << 20)],
  ];
  console.log(`read_clipboard round trip from the page, ${CALLS} calls each (ms)`);
  for (const [name, text] of cases) {
    const owner = await ownClipboard(Buffer.from(text, 'utf8'));
    try {
      const { times, wrong, total } = await executeScript(host, MEASURE, [CALLS, text.length]);
      const sorted = [...times].sort((a, b) => a - b);
      const figures = [['median', quantile(sorted, 0.5)], ['p90', quantile(sorted, 0.9)],
        ['min', sorted[0]], ['max', sorted[sorted.length - 1]], ['mean', total / CALLS]]
        .map(([label, ms]) => `${label} ${ms.toFixed(2)}`).join('  ');
      const bytes = Buffer.byteLength(text);
      console.log(`  ${name.padEnd(16)} (${bytes} bytes): ${figures}${wrong ? `  (${wrong} answers had the wrong length)` : ''}`);
    } finally {
      await owner.taken();
    }
  }
} finally {
  await stop(host);
}
