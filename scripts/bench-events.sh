#!/usr/bin/env bash
# Live events benchmark: vetrio-service (Release, fresh data folders) measured against its goals
# in the same run. The load comes from scripts/bench-events-load.cc (Asio, built here with g++).
#   1. Memory: 10,000 open GET /api/events streams on one instance (SQLite): the service's RSS
#      with them held, less its RSS before, per stream; then the time the service takes to stop
#      with them open.
#   2. Latency: 1,000 clients subscribed over two instances on one PostgreSQL (500 on each, 10
#      per account per instance), every account written through instance A at once, round after
#      round: the time from a write being sent to its change event reaching each client.
# Everything is on 127.0.0.1 and every phase is bounded in time. Prints figures and a table
# (goal | measured | target | verdict); never fails on them. See docs/benchmarks-service.md.
#
# Usage: scripts/bench-events.sh [--build DIR] [--streams N] [--rounds N]
#   --build DIR  the service's Release build folder (default build-bench)
#   --streams N  streams held in the memory phase (default 10000)
#   --rounds N   write rounds in the latency phase (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
streams=10000
rounds=20
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift ;;
    --streams) streams=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
build=$(realpath -m "$build")
latency_accounts=50
latency_streams=10  # per account and instance: 50 * 10 * 2 = 1,000 clients

# Each side of 10,000 streams holds as many descriptors: the service and the load tool.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((streams + 500)) ]; then
  streams=$(( $(ulimit -n) - 500 ))
  echo "note: open files limited to $(ulimit -n); holding $streams streams" >&2
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVETRIO_BUILD_TESTS=OFF -DVETRIO_BUILD_E2E=OFF >/dev/null
cmake --build "$build" -j4 --target vetrio-service >/dev/null
tool=$build/bench-events-load
if [ ! -x "$tool" ] || [ scripts/bench-events-load.cc -nt "$tool" ]; then
  g++ -std=c++20 -O2 -o "$tool" scripts/bench-events-load.cc -pthread
fi
service_bin=$build/service/vetrio-service

work=$(mktemp -d)
pids=()
stop_pg() { :; }
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  stop_pg
  rm -rf "$work"
}
trap cleanup EXIT

# Starts an instance with data folder $1 and more flags; sets started_port and started_pid.
start_instance() {
  local data=$1
  shift
  "$service_bin" --listen 127.0.0.1:0 --data "$data" "$@" 2>"$data.log" &
  started_pid=$!
  disown "$started_pid"  # killed at the end on purpose: no job report for it
  pids+=("$started_pid")
  local p=""
  for _ in $(seq 200); do
    p=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$data.log" 2>/dev/null | grep -o '[0-9]*$' || true)
    [ -n "$p" ] && break
    sleep 0.05
  done
  [ -n "$p" ] || { cat "$data.log" >&2; exit 1; }
  started_port=$p
}
val() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }
tool_line() {
  local limit=$1
  shift
  timeout -k 5 "$limit" "$tool" "$@" 2>>"$work/tool.log" || echo "failed=1"
}

started=$SECONDS
# --- 1. Memory of open streams (SQLite) -------------------------------------------------------
start_instance "$work/sqlite"
accounts_needed=$(( (streams + 15) / 16 ))
line=$(tool_line 900 accounts "$started_port" "$accounts_needed" "$work/sqlite.tokens")
echo "accounts for the memory phase: $line"
# The tool keeps the streams open once it has printed its figures, so that the stop is timed
# with them open.
"$tool" hold "$started_port" "$work/sqlite.tokens" --streams "$streams" --pid "$started_pid" --linger-s 120 \
  >"$work/hold.txt" 2>>"$work/tool.log" &
holder=$!
pids+=("$holder")
for _ in $(seq 3000); do [ -s "$work/hold.txt" ] && break; kill -0 "$holder" 2>/dev/null || break; sleep 0.1; done
hold=$(cat "$work/hold.txt")
echo "hold: $hold"
stop_start=$(date +%s%N)
kill -TERM "$started_pid"
stop_s=inf
for _ in $(seq 1200); do
  if ! kill -0 "$started_pid" 2>/dev/null; then
    stop_s=$(awk -v a="$stop_start" -v b="$(date +%s%N)" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
    break
  fi
  sleep 0.02
done
kill "$holder" 2>/dev/null || true
echo "stop with $(val held "$hold") streams open: ${stop_s} s"

# --- 2. Latency over two instances (PostgreSQL) ---------------------------------------------
pgbin=/usr/lib/postgresql/15/bin
latency=""
if [ -x "$pgbin/initdb" ]; then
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
  "${as_pg[@]}" "$pgbin/createdb" -h 127.0.0.1 -p "$pg_port" -U vetrio vetrio
  database="postgresql://vetrio@127.0.0.1:$pg_port/vetrio"
  start_instance "$work/pg-a" --database "$database"
  port_a=$started_port
  mkdir -m 700 -p "$work/pg-b"
  cp -p "$work/pg-a/service.key" "$work/pg-b/service.key"  # every instance seals with the same key
  start_instance "$work/pg-b" --database "$database"
  port_b=$started_port
  line=$(tool_line 300 accounts "$port_a" "$latency_accounts" "$work/pg.tokens")
  echo "accounts for the latency phase: $line"
  latency=$(tool_line 300 latency "$port_a" "$port_b" "$work/pg.tokens" --accounts "$latency_accounts" \
    --streams "$latency_streams" --rounds "$rounds")
  echo "latency: $latency"
else
  echo "PostgreSQL 15 is not installed (scripts/install-deps.sh test): no latency row"
fi

# --- Table ------------------------------------------------------------------------------------
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { if (v == "" || v == "inf" || v == "none") print "n/a"; else print (v + 0 < t + 0 ? "ok" : "MISSED") }'; }
per_stream=$(val per_stream_bytes "$hold")
p99=$(val p99 "$latency")
echo
printf '%-52s | %-14s | %-12s | %s\n' goal measured target verdict
printf '%-52s | %-14s | %-12s | %s\n' "RSS per open stream ($(val held "$hold") streams, one instance)" "${per_stream:-?} B" "< 32768 B" "$(verdict "$per_stream" 32768)"
printf '%-52s | %-14s | %-12s | %s\n' "write to event p50 ($(val started "$latency") clients, 2 instances)" "$(val p50 "$latency") ms" "-" "-"
printf '%-52s | %-14s | %-12s | %s\n' "write to event p99 ($(val started "$latency") clients, 2 instances)" "${p99:-?} ms" "< 1000 ms" "$(verdict "$p99" 1000)"
printf '%-52s | %-14s | %-12s | %s\n' "events missing (of $(val samples "$latency")+$(val missing "$latency"))" "$(val missing "$latency")" "0" "$( [ "$(val missing "$latency")" = 0 ] && echo ok || echo MISSED)"
printf '%-52s | %-14s | %-12s | %s\n' "stop with the streams open" "${stop_s} s" "< 25 s grace" "$(verdict "$stop_s" 25)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $((SECONDS - started)) s"
