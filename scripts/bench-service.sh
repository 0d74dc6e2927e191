#!/usr/bin/env bash
# Service benchmark, loopback only and bounded in time: vetrio-service (Release, fresh data
# folder) against a floor, cpp-httplib answering the same bytes from memory. wrk drives
# GET /api/todos of an account with 1,000 items, POST /api/todos and POST /api/ingest at 1, 16
# and 64 connections for DURATION seconds each, and prints requests per second, p50 and p99.
# Then, when PostgreSQL 15 is installed, GET /api/todos again with the store on a PostgreSQL
# server of its own (in the work folder, loopback port): one instance, and two instances on the
# same database with wrk's threads split between their ports (postgres-two.lua).
# Prints figures only; never fails on them.
#
# Usage: scripts/bench-service.sh [DURATION_SECONDS] [BUILD_DIR]    (defaults: 5, build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-5}
build=$(realpath -m "${2:-build-bench}")
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh test" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVETRIO_BUILD_TESTS=OFF -DVETRIO_BUILD_E2E=OFF >/dev/null
cmake --build "$build" -j2 --target vetrio-service >/dev/null
mkdir -p "$build/bench"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -o "$build/bench/service-floor" scripts/bench-service-floor.cc $(pkg-config --cflags --libs cpp-httplib)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/service/vetrio-service" --listen 127.0.0.1:0 --data "$work/data" 2>"$work/service.log" &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/service.log" | grep -o '[0-9]*$' || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/service.log" >&2; exit 1; }
service="http://127.0.0.1:$port"

# Two accounts: one whose list stays at 1,000 items, one that takes the writes.
seed() {
node --input-type=module - "$1" "$2" <<'JS'
const [base, work] = process.argv.slice(2);
const { writeFileSync } = await import('node:fs');
async function call(method, path, token, body) {
  const r = await fetch(base + path, { method, headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) }, body: body && JSON.stringify(body) });
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${await r.text()}`);
  return r.text();
}
const reader = JSON.parse(await call('POST', '/api/auth/register', null, { username: 'reader', password: 'secret1' })).token;
const writer = JSON.parse(await call('POST', '/api/auth/register', null, { username: 'writer', password: 'secret1' })).token;
const day = 86_400_000;
for (let i = 0; i < 1000; i += 1) {
  await call('POST', '/api/todos', reader, {
    content: `第 ${i} 件事：给王总回电话`, timeMillis: 1_800_000_000_000 + i * day / 7, timeText: null,
    location: i % 3 ? '办公室' : null, importance: ['high', 'medium', 'low'][i % 3],
    necessity: ['must', 'should', 'optional'][i % 3], note: i % 5 ? null : '带上季度报告', completedAt: i % 4 ? null : 1_799_000_000_000,
  });
}
writeFileSync(`${work}/reader.token`, reader);
writeFileSync(`${work}/writer.token`, writer);
writeFileSync(`${work}/todos.json`, await call('GET', '/api/todos', reader));
JS
}
seed "$service" "$work"
reader=$(cat "$work/reader.token")
writer=$(cat "$work/writer.token")

floor_port=$((20000 + RANDOM % 20000))
"$build/bench/service-floor" "$floor_port" "$work/todos.json" &
pids+=($!)
sleep 0.3
floor="http://127.0.0.1:$floor_port"

cat >"$work/post-todo.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"content":"买牛奶","timeMillis":null,"timeText":null,"location":"超市","importance":"medium","necessity":"should","note":null,"imageBase64":null,"imagesBase64":[]}'
LUA
cat >"$work/post-ingest.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"text":"明天下午三点给王总回电话；周五前必须交季度报告"}'
LUA

# One wrk run: prints "rps p50 p99" (latencies in ms).
run() {
  local url=$1 connections=$2 token=$3 script=${4:-}
  local threads=$((connections < 2 ? 1 : 2))
  local args=(-t "$threads" -c "$connections" -d "${duration}s" --timeout 2s --latency -H "Authorization: Bearer $token")
  [ -n "$script" ] && args+=(-s "$script")
  wrk "${args[@]}" "$url" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.2f %.2f\n", rps, p50, p99 }'
}

echo "vetrio-service benchmark: ${duration}s per row, wrk on loopback, $(nproc) cores"
echo "GET /api/todos returns $(grep -o '"id"' "$work/todos.json" | wc -l) items, $(wc -c <"$work/todos.json") bytes"
printf '%-18s %5s  %10s %9s %9s   %10s %9s %9s   %6s\n' request conns "svc req/s" "p50 ms" "p99 ms" "floor r/s" "p50 ms" "p99 ms" "ratio"
for spec in "GET /api/todos|$service/api/todos|$reader||$floor/api/todos" \
            "POST /api/todos|$service/api/todos|$writer|$work/post-todo.lua|$floor/api/todos" \
            "POST /api/ingest|$service/api/ingest|$writer|$work/post-ingest.lua|$floor/api/ingest"; do
  IFS='|' read -r name url token script floor_url <<<"$spec"
  for c in 1 16 64; do
    read -r rps p50 p99 <<<"$(run "$url" "$c" "$token" "$script")"
    read -r frps fp50 fp99 <<<"$(run "$floor_url" "$c" "$token" "$script")"
    ratio=$(awk -v a="$rps" -v b="$frps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-18s %5s  %10s %9s %9s   %10s %9s %9s   %6s\n' "$name" "$c" "$rps" "$p50" "$p99" "$frps" "$fp50" "$fp99" "$ratio"
  done
done

# PostgreSQL: a server of this run's own, run as an unprivileged user when we are root.
pgbin=/usr/lib/postgresql/15/bin
if [ ! -x "$pgbin/initdb" ]; then
  echo "PostgreSQL 15 is not installed (scripts/install-deps.sh test): no PostgreSQL rows"
  exit 0
fi
as_pg=()
if [ "$(id -u)" = 0 ]; then
  pg_user=postgres
  id -u "$pg_user" >/dev/null 2>&1 || pg_user=nobody
  as_pg=(runuser -u "$pg_user" --)
fi
mkdir -p "$work/pg"
[ ${#as_pg[@]} -eq 0 ] || chown "$pg_user" "$work/pg"
chmod 755 "$work"
pg_port=$((20000 + RANDOM % 20000))
"${as_pg[@]}" "$pgbin/initdb" -D "$work/pg/data" -U vetrio -A trust -E UTF8 --no-locale >/dev/null
"${as_pg[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w \
  -o "-p $pg_port -c listen_addresses=127.0.0.1 -k $work/pg -c max_connections=100" start >/dev/null
stop_pg() { "${as_pg[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" -m fast stop >/dev/null 2>&1 || true; }
trap 'stop_pg; cleanup' EXIT
"${as_pg[@]}" "$pgbin/createdb" -h 127.0.0.1 -p "$pg_port" -U vetrio vetrio
database="postgresql://vetrio@127.0.0.1:$pg_port/vetrio"

# Starts an instance on the database with data folder $1; sets started_port.
start_instance() {
  "$build/service/vetrio-service" --listen 127.0.0.1:0 --data "$1" --database "$database" 2>"$1.log" &
  pids+=($!)
  local p=""
  for _ in $(seq 100); do
    p=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$1.log" 2>/dev/null | grep -o '[0-9]*$' || true)
    [ -n "$p" ] && break
    sleep 0.1
  done
  [ -n "$p" ] || { cat "$1.log" >&2; exit 1; }
  started_port=$p
}
mkdir -p "$work/pg-seed"
start_instance "$work/pg-a"
port_a=$started_port
mkdir -m 700 -p "$work/pg-b"
cp -p "$work/pg-a/service.key" "$work/pg-b/service.key"  # every instance seals with the same key
start_instance "$work/pg-b"
port_b=$started_port
seed "http://127.0.0.1:$port_a" "$work/pg-seed"
pg_reader=$(cat "$work/pg-seed/reader.token")

# wrk's threads alternate between the two instances: thread 1 on A, thread 2 on B, and so on.
cat >"$work/postgres-two.lua" <<LUA
local ports = { $port_a, $port_b }
local next = 0
function setup(thread)
  next = next + 1
  thread.addr = wrk.lookup("127.0.0.1", ports[(next - 1) % #ports + 1])[1]
end
LUA

echo
echo "GET /api/todos with the store on PostgreSQL 15 (same 1,000-item list)"
printf '%-26s %5s  %10s %9s %9s\n' setup conns "req/s" "p50 ms" "p99 ms"
for c in 16 64; do
  read -r rps1 p501 p991 <<<"$(run "http://127.0.0.1:$port_a/api/todos" "$c" "$pg_reader")"
  printf '%-26s %5s  %10s %9s %9s\n' "one instance" "$c" "$rps1" "$p501" "$p991"
  read -r rps2 p502 p992 <<<"$(run "http://127.0.0.1:$port_a/api/todos" "$c" "$pg_reader" "$work/postgres-two.lua")"
  gain=$(awk -v a="$rps2" -v b="$rps1" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-26s %5s  %10s %9s %9s   %sx one instance\n' "two instances (A+B)" "$c" "$rps2" "$p502" "$p992" "$gain"
done
