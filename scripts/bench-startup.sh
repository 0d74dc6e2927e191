#!/usr/bin/env bash
# Start-up benchmark: starts the real host (Release) RUNS times under Xvfb and,
# interleaved with it, a bare WebKitGTK window loading the same three files with
# WebKit's defaults (the floor). Prints, for each, the median time from exec to
# the page's first drawing and the summed PSS and RSS of the program and its
# WebKit processes 2 s after that, and the paired ratios host/floor.
# Prints figures only; never fails on them.
#
# Usage: scripts/bench-startup.sh [RUNS] [BUILD_DIR]    (defaults: 10, build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-10}
build=$(realpath -m "${2:-build-bench}")

if [ -z "${VETRIO_BENCH_INSIDE:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVETRIO_BUILD_TESTS=OFF -DVETRIO_BUILD_E2E=OFF >/dev/null
  cmake --build "$build" -j2 --target vetrio >/dev/null
  mkdir -p "$build/bench"
  flags=$(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
  # shellcheck disable=SC2086
  g++ -std=c++20 -O2 -o "$build/bench/floor" scripts/bench-startup-floor.cc $flags
  g++ -std=c++20 -O2 -o "$build/bench/watch" scripts/bench-startup-watch.cc -lX11
  export VETRIO_BENCH_INSIDE=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" "$runs" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results="$work/results.jsonl"

# Each program keeps its own profile across its runs, as a user's does; the
# first run of each (which creates the profile) is not counted.
measure() {
  local kind=$1
  local line
  if [ "$kind" = host ]; then
    line=$(XDG_DATA_HOME="$work/host/data" XDG_CACHE_HOME="$work/host/cache" \
      "$build/bench/watch" 2000 20000 "$build/vetrio" 2>/dev/null) || true
  else
    line=$(XDG_DATA_HOME="$work/floor/data" XDG_CACHE_HOME="$work/floor/cache" \
      "$build/bench/watch" 2000 20000 "$build/bench/floor" "$root/ui" 2>/dev/null) || true
  fi
  [ -n "$line" ] || line='{"ready_ms":-1}'
  echo "$line"
}

measure host >/dev/null
measure floor >/dev/null
for i in $(seq "$runs"); do
  echo "{\"run\":$i,\"host\":$(measure host),\"floor\":$(measure floor)}" >>"$results"
done

node - "$results" "$runs" <<'JS'
const [file, runs] = process.argv.slice(2);
const rows = require('fs').readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ok = rows.filter((r) => r.host.ready_ms > 0 && r.floor.ready_ms > 0);
const pick = (kind, key) => ok.map((r) => r[kind][key]);
const ratio = (key) => median(ok.map((r) => r.host[key] / r.floor[key]));
const mib = (kib) => (kib / 1024).toFixed(1);
console.log(`start-up benchmark: ${ok.length} of ${runs} paired runs measured`);
console.log('                          host      floor   host/floor (median of pairs)');
console.log(`exec -> first drawing ms ${median(pick('host', 'ready_ms')).toFixed(0).padStart(6)}` +
  `  ${median(pick('floor', 'ready_ms')).toFixed(0).padStart(9)}   ${ratio('ready_ms').toFixed(2)}`);
console.log(`PSS MiB (2 s after)     ${mib(median(pick('host', 'pss_kib'))).padStart(7)}` +
  `  ${mib(median(pick('floor', 'pss_kib'))).padStart(9)}   ${ratio('pss_kib').toFixed(2)}`);
console.log(`RSS MiB (2 s after)     ${mib(median(pick('host', 'rss_kib'))).padStart(7)}` +
  `  ${mib(median(pick('floor', 'rss_kib'))).padStart(9)}   ${ratio('rss_kib').toFixed(2)}`);
if (ok[0]) {
  console.log(`host processes:  ${ok[0].host.processes}`);
  console.log(`floor processes: ${ok[0].floor.processes}`);
}
JS
