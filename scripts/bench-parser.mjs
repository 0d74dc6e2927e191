#!/usr/bin/env node
// The offline parser beside chrono-node on the labelled sentences of
// tests/service/data/parser_cases.tsv: exact-match rates on time, content and
// necessity (a sentence counts when all its items match, in order), the share with
// the right calendar day, and microseconds per sentence. Prints figures, never fails.
//
//   cmake --build build --target parser_bench && node scripts/bench-parser.mjs [build/tests/service/parser_bench]
//
// chrono-node lives in scripts/bench-parser/ (its own package.json and lock; run
// `npm ci` there once) and is used by this script only. It is given the sentences
// split at 。；;！？ and line breaks, one item per piece, chrono.zh for pieces with
// Chinese characters and chrono.en for the others, each piece read with the row's
// clock in the row's zone (TZ). Its content is the piece without the text it read,
// its necessity always "should": it reads no tasks or tags.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const bench = process.argv[2] || join(root, 'build/tests/service/parser_bench');
const cases = join(root, 'tests/service/data/parser_cases.tsv');
const require = createRequire(join(root, 'scripts/bench-parser/package.json'));
let chrono;
try {
  chrono = require('chrono-node');
} catch {
  console.error('chrono-node is missing: run `npm ci` in scripts/bench-parser');
  process.exit(1);
}

const dump = JSON.parse(execFileSync(bench, [cases, '--json'], { maxBuffer: 64 << 20 }).toString());
const rows = dump.rows;

const cjk = /[\u3400-\u9fff]/;
const pieces = (s) => s.split(/[。；;！!？?\n\r]/).map((p) => p.trim()).filter((p) => p.length > 0);

function localDay(millis, zone) {
  if (millis == null) return null;
  return new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' })
    .format(new Date(millis));
}

function chronoItems(row) {
  process.env.TZ = row.zone;
  const ref = new Date(row.nowMillis);
  return pieces(row.sentence).map((piece) => {
    const lang = cjk.test(piece) ? chrono.zh : chrono.en;
    const found = lang.parse(piece, ref, { forwardDate: true });
    if (found.length === 0) return { content: piece, timeMillis: null, necessity: 'should' };
    const r = found[0];
    const content = (piece.slice(0, r.index) + ' ' + piece.slice(r.index + r.text.length))
      .replace(/\s+/g, ' ')
      .replace(/^[\s,，、：:]+|[\s,，、：:]+$/g, '')
      .replace(/(\p{Script=Han}) (\p{Script=Han})/gu, '$1$2');
    return { content: content || piece, timeMillis: r.start.date().getTime(), necessity: 'should' };
  });
}

function score(getItems, withDay) {
  const s = { time: 0, content: 0, necessity: 0, day: 0 };
  for (const row of rows) {
    const got = getItems(row);
    const want = row.items;
    const same = got.length === want.length;
    const all = (f) => same && want.every((w, i) => f(got[i], w));
    s.time += all((g, w) => (g.timeMillis ?? null) === (w.timeMillis ?? null));
    s.content += all((g, w) => g.content === w.content);
    s.necessity += all((g, w) => g.necessity === w.necessity);
    if (withDay) s.day += all((g, w) => localDay(g.timeMillis, row.zone) === localDay(w.timeMillis, row.zone));
  }
  return s;
}

// chrono-node's figures.
const chronoScore = score(chronoItems, true);
let spent = 0n;
let parsed = 0;
const rounds = 20;
const byZone = new Map();
for (const row of rows) byZone.set(row.zone, [...(byZone.get(row.zone) || []), row]);
for (const [zone, zoneRows] of byZone) {
  process.env.TZ = zone;
  const prepared = zoneRows.map((row) => ({ ref: new Date(row.nowMillis), pieces: pieces(row.sentence) }));
  const start = process.hrtime.bigint();
  for (let r = 0; r < rounds; ++r) {
    for (const { ref, pieces: ps } of prepared) {
      for (const piece of ps) (cjk.test(piece) ? chrono.zh : chrono.en).parse(piece, ref, { forwardDate: true });
      parsed += r === 0 ? 1 : 0;
    }
  }
  spent += process.hrtime.bigint() - start;
}
const chronoMicros = Number(spent) / 1000 / (rounds * parsed);

const parser = dump.parser;
const n = rows.length;
const pct = (x) => `${(100 * x).toFixed(1)} %`.padStart(8);
const line = (label, mine, theirs, goal = '') =>
  console.log(`${label.padEnd(22)}${mine.padStart(12)}${theirs.padStart(14)}   ${goal}`);

console.log(`${n} labelled sentences (${parser.knownMisses} marked as known misses), ${rows.reduce((a, r) => a + r.items.length, 0)} items`);
line('', 'vetrio', 'chrono-node');
line('exact on time', pct(parser.time), pct(chronoScore.time / n), 'goal >= 95 % and ahead');
line('exact on content', pct(parser.content), pct(chronoScore.content / n), 'goal: ahead');
line('exact on necessity', pct(parser.necessity), pct(chronoScore.necessity / n), 'goal: ahead');
line('right day', pct(parser.day), pct(chronoScore.day / n), '(same local date, or both none)');
line('us per sentence', parser.microseconds.toFixed(2), chronoMicros.toFixed(2), 'goal < 50 us');
