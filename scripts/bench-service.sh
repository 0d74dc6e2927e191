#!/usr/bin/env bash
# Service benchmark: vetrio-service (Release, fresh data folder) measured against its goals and,
# in the same run, against a floor: a bare Boost.Beast server answering the same bytes from
# memory (scripts/bench-service-floor.cc). The load comes from scripts/bench-service-load.cc
# (Asio/Beast, built here with g++ like the floor) and from wrk for throughput. Everything is on
# 127.0.0.1 and every phase is bounded in time: a stalled service shows up as timeouts, never
# as a hung script. Prints figures and a table (goal | service | floor/target | verdict); never
# fails on them. See docs/benchmarks-service.md.
#
# Usage: scripts/bench-service.sh [--quick] [--postgres] [--deltas] [--build DIR]
#   --quick      shorter phases and fewer probes (about 3 minutes instead of about 6)
#   --deltas     only the sizes of list answers (scripts/bench-service-deltas.cc), in a minute
#   --postgres   then GET /api/todos with the store on PostgreSQL 15: one instance, and two
#                instances on one database (needs Debian's postgresql-15)
#   --build DIR  the service's Release build folder (default build-bench)
# Environment: BENCH_RSS_CAP_MB (default 4096): a service whose RSS passes this in a memory phase
# is killed, so one phase cannot take the machine's memory.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
postgres=0
deltas_only=0
build=build-bench
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --postgres) postgres=1 ;;
    --build) build=$2; shift ;;
    --deltas) deltas_only=1 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
build=$(realpath -m "$build")
cap_mb=${BENCH_RSS_CAP_MB:-4096}
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh test" >&2; exit 1; }

if [ "$quick" = 1 ]; then
  probes=100 gap=20 probe_timeout=2000 wrk_seconds=3 fair_seconds=3 capture_wait=0
else
  probes=200 gap=25 probe_timeout=5000 wrk_seconds=5 fair_seconds=5 capture_wait=25000
fi
idle_conns=10000

# 10,000 held connections need as many descriptors in the service and in the load tool.
ulimit -Hn 65536 2>/dev/null || true
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((idle_conns + 500)) ]; then
  idle_conns=$(( $(ulimit -n) - 500 ))
  echo "note: open files limited to $(ulimit -n); holding $idle_conns idle connections" >&2
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVETRIO_BUILD_TESTS=OFF -DVETRIO_BUILD_E2E=OFF >/dev/null
cmake --build "$build" -j4 --target vetrio-service >/dev/null
mkdir -p "$build/bench"
floor_bin=$build/bench/service-floor
tool=$build/bench/service-load
deltas_tool=$build/bench/service-deltas
for pair in "scripts/bench-service-floor.cc:$floor_bin" "scripts/bench-service-load.cc:$tool" \
            "scripts/bench-service-deltas.cc:$deltas_tool"; do
  src=${pair%%:*} bin=${pair#*:}
  if [ ! -x "$bin" ] || [ "$src" -nt "$bin" ]; then
    g++ -std=c++20 -O2 -o "$bin" "$src" -pthread
  fi
done
service_bin=$build/service/vetrio-service

work=$(mktemp -d)
pids=()
svc_pid=""
cleanup() {
  for pid in "${pids[@]}" $svc_pid; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The model stand-in: every call answered after 20 s (ends by itself after 15 minutes).
"$tool" model "$work/model.port" 20000 900 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/model.port" ] && break; sleep 0.05; done
model_port=$(cat "$work/model.port")
echo bench-key >"$work/model.key"
chmod 600 "$work/model.key"

# Starts the service on the data folder of this run; sets svc_pid and svc_port. The default model
# is the stand-in (the operator's model may be on loopback).
starts=0
start_service() {
  starts=$((starts + 1))
  local log=$work/service-$starts.log
  "$service_bin" --listen 127.0.0.1:0 --data "$work/data" \
    --model-endpoint "http://127.0.0.1:$model_port/v1" --model stand-in --model-key-file "$work/model.key" \
    2>"$log" &
  svc_pid=$!
  disown "$svc_pid"  # killed at the memory cap on purpose: no job report for it
  svc_port=""
  for _ in $(seq 200); do
    svc_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    [ -n "$svc_port" ] && return 0
    kill -0 "$svc_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$log" >&2
  exit 1
}
stop_service() {
  kill -TERM "$svc_pid" 2>/dev/null || true
  for _ in $(seq 30); do kill -0 "$svc_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$svc_pid" 2>/dev/null || true
  for _ in $(seq 30); do kill -0 "$svc_pid" 2>/dev/null || break; sleep 0.1; done
  svc_pid=""
}
restart_service() { stop_service; start_service; }

# One figure from a line of key=value pairs.
val() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

# Runs the load tool, bounded; its line, or "failed=1".
tool_line() {
  local limit=$1
  shift
  timeout -k 5 "$limit" "$tool" "$@" 2>>"$work/tool.log" || echo "failed=1"
}

# Before each phase on the service: it must be alive and answer a new client within 2 s,
# else (after a few tries, up to about 15 s) it is restarted; the restart is noted.
notes=()
ready_service() {
  local phase=$1
  if ! kill -0 "$svc_pid" 2>/dev/null; then
    notes+=("the service had died before \"$phase\"; restarted")
    svc_pid=""
    start_service
    return
  fi
  for _ in 1 2 3 4 5; do
    local line
    line=$(tool_line 10 probe "$svc_port" --probes 1 --timeout-ms 2000 --settle-ms 0)
    [ "$(val ok "$line")" = 1 ] && return
    sleep 1
  done
  notes+=("the service did not answer before \"$phase\"; restarted")
  restart_service
}

# --- Deltas and compression: the bytes of list answers for a 10,000-item account -------------
deltas_items=10000
deltas_section() {
  local line
  line=$(timeout -k 5 180 "$deltas_tool" "$svc_port" "$deltas_items" 2>>"$work/tool.log" || echo "failed=1")
  echo
  echo "List answers of a $deltas_items-item account (bytes of the body as sent; times: median of 25 over one keep-alive connection)"
  if [ "$(val failed "$line")" = 1 ]; then
    echo "the deltas tool failed:"; cat "$work/tool.log" >&2
    return
  fi
  echo "$line"
  local kb ratio floor
  floor=$(val item_json "$line")
  ratio=$(awk -v a="$(val full_gzip "$line")" -v b="$(val full_plain "$line")" 'BEGIN { printf "%.1f", (a > 0 ? b / a : 0) }')
  echo "| figure | bytes | floor / goal | verdict |"
  echo "|---|---|---|---|"
  echo "| GET /api/todos, whole list, plain | $(val full_plain "$line") ($(val full_plain_ms "$line") ms) | - | - |"
  echo "| GET /api/todos, whole list, gzip | $(val full_gzip "$line") (${ratio} × smaller; first $(val full_gzip_first_ms "$line") ms, then $(val full_gzip_ms "$line") ms) | - | - |"
  for kind in since_edit since_edit_gzip since_delete; do
    local label
    case $kind in
      since_edit) label="?since=V after one item edited, plain" ;;
      since_edit_gzip) label="?since=V after one item edited, Accept-Encoding: gzip (sent $(val since_edit_encoding "$line"); $(val since_ms "$line") ms)" ;;
      since_delete) label="?since=V after one item deleted, Accept-Encoding: gzip" ;;
    esac
    local bound="floor $floor (the changed item's JSON); goal < 4096"
    [ "$kind" = since_delete ] && bound="goal < 4096"
    echo "| $label | $(val $kind "$line") | $bound | $(verdict_lt "$(val $kind "$line")" 4096) |"
  done
}
verdict_lt() { awk -v v="$1" -v l="$2" 'BEGIN { if (v == "" || v + 0 >= l + 0) print "FAIL"; else print "pass" }'; }

mkdir -p "$work/seed"
start_service
if [ "$deltas_only" = 1 ]; then
  echo "vetrio-service list sizes: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  deltas_section
  stop_service
  exit 0
fi
"$tool" seed "$svc_port" "$work/seed" 1000 >/dev/null
reader=$(cat "$work/seed/reader.token")
writer=$(cat "$work/seed/writer.token")

"$floor_bin" "$work/floor.port" "$work/seed/health.json" "$work/seed/todos.json" &
floor_pid=$!
pids+=($floor_pid)
for _ in $(seq 100); do [ -s "$work/floor.port" ] && break; sleep 0.05; done
floor_port=$(cat "$work/floor.port")

echo "vetrio-service benchmark$([ "$quick" = 1 ] && echo ' (--quick)'): $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "GET /api/todos: $(grep -o '"id"' "$work/seed/todos.json" | wc -l) items, $(wc -c <"$work/seed/todos.json") bytes; probes: $probes, one every ${gap} ms, each on a new connection, given up after $((probe_timeout / 1000)) s"
echo

declare -A R  # figures by phase name
started=$SECONDS
say() { echo "[$((SECONDS - started))s] $*"; }

# Probes against a target under a load; stores the line in R[name].
probe_phase() {
  local name=$1 target=$2 pid=$3 kind=$4 conns=$5
  shift 5
  local port=$svc_port
  [ "$target" = floor ] && port=$floor_port
  [ "$target" = service ] && ready_service "$name"
  [ "$target" = service ] && pid=$svc_pid
  R[$name]=$(tool_line 150 probe "$port" --load "$kind" --conns "$conns" --probes "$probes" --gap-ms "$gap" \
    --timeout-ms "$probe_timeout" --pid "$pid" "$@")
  say "$name: ${R[$name]}"
}

# --- Quiet: probes and throughput -----------------------------------------------------------
probe_phase quiet.service service 0 none 0
probe_phase quiet.floor floor "$floor_pid" none 0

# One wrk run: "rps p50 p99" (latencies in ms).
wrk_run() {
  local url=$1 connections=$2
  timeout -k 5 $((wrk_seconds + 20)) wrk -t 4 -c "$connections" -d "${wrk_seconds}s" --timeout 2s --latency \
    -H "Authorization: Bearer $reader" "$url" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "rps=%.0f p50=%.2f p99=%.2f\n", rps, p50, p99 }' || echo "failed=1"
}
for c in 16 64; do
  ready_service "wrk $c"
  R[wrk$c.service]=$(wrk_run "http://127.0.0.1:$svc_port/api/todos" "$c")
  R[wrk$c.floor]=$(wrk_run "http://127.0.0.1:$floor_port/api/todos" "$c")
  say "GET /api/todos, wrk -c$c: service ${R[wrk$c.service]}; floor ${R[wrk$c.floor]}"
done

# --- Held connections -----------------------------------------------------------------------
for spec in "idle:$idle_conns:--setup-ms 20000 --answer-ms 5000" "ping:1000:--settle-ms 4500" \
            "slowloris:200:--settle-ms 2000" "slowbody:64:--settle-ms 2000 --token $writer" \
            "nolength:64:--settle-ms 2000 --token $writer"; do
  IFS=: read -r kind conns extra <<<"$spec"
  # shellcheck disable=SC2086
  probe_phase "$kind.service" service 0 "$kind" "$conns" $extra
  # shellcheck disable=SC2086
  probe_phase "$kind.floor" floor "$floor_pid" "$kind" "$conns" $extra
done

# --- Busy connections: none starved ---------------------------------------------------------
ready_service "fair"
R[fair.service]=$(tool_line 60 fair "$svc_port" --conns 256 --seconds "$fair_seconds")
R[fair.floor]=$(tool_line 60 fair "$floor_port" --conns 256 --seconds "$fair_seconds")
say "fair.service: ${R[fair.service]}"
say "fair.floor: ${R[fair.floor]}"

# --- Memory ---------------------------------------------------------------------------------
# Each case on a freshly started service: memory a case leaves behind is not the next one's.
for case in json-route picture-route headers uploads; do
  restart_service
  R[mem.$case]=$(tool_line 150 memory "$svc_port" --pid "$svc_pid" --case "$case" --token "$writer" \
    --cap-mb "$cap_mb" --timeout-ms 90000)
  say "mem.$case: ${R[mem.$case]}"
  if [ "$(val killed_at_cap "${R[mem.$case]}")" = 1 ]; then
    notes+=("memory $case: the service passed ${cap_mb} MB of RSS and was killed")
  fi
done
restart_service

# --- Slow work: sign-ins and model calls ----------------------------------------------------
probes_each=$((probes * 2))  # half of them GET /api/health, half GET /api/todos
probes_saved=$probes
probes=$probes_each
probe_phase signin.service service 0 signin 1000 --todos-token "$reader" --settle-ms 500
restart_service  # drops the sign-ins still queued for hashing
probe_phase capture.service service 0 capture 64 --todos-token "$reader" --token "$writer" --settle-ms 1000 \
  --wait-load-ms "$capture_wait"
probes=$probes_saved
stop_service

# --- The table ------------------------------------------------------------------------------
# Cell helpers read R[...] lines.
ms_cell() {  # p99 with failures: "12.3 ms" or "timeouts 180/200"
  local line=$1 prefix=${2:-}
  [ "$(val failed "$line")" = 1 ] && { echo "tool failed"; return; }
  local p99 n ok
  p99=$(val "${prefix}p99" "$line") n=$(val "${prefix}probes" "$line") ok=$(val "${prefix}ok" "$line")
  if [ "$p99" = inf ]; then
    echo "fails: $((n - ok))/$n not answered"
  elif [ "$ok" != "$n" ]; then
    echo "$p99 ms ($((n - ok))/$n failed)"
  else
    echo "$p99 ms"
  fi
}
verdict_le() {  # value limit: pass when value <= limit (value may be inf or empty)
  awk -v v="$1" -v l="$2" 'BEGIN { if (v == "" || v == "inf" || v + 0 > l + 0) print "FAIL"; else print "pass" }'
}
mb() { awk -v k="$1" 'BEGIN { if (k == "" || k < 0) print "-"; else printf "%.0f", k / 1024 }'; }

rows=()
row() { rows+=("$1|$2|$3|$4"); }

q=${R[quiet.service]}
row "GET /api/health p99, new client, quiet service" "$(ms_cell "$q")" "floor $(ms_cell "${R[quiet.floor]}")" "-"
declare -A label=(
  [idle]="$idle_conns idle keep-alive connections held" [ping]="1,000 connections pinging every 4 s"
  [slowloris]="200 slowloris (a header byte a second)" [slowbody]="64 slow bodies (a byte a second)"
  [nolength]="64 POSTs without a length")
for kind in idle ping slowloris slowbody nolength; do
  s=${R[$kind.service]} f=${R[$kind.floor]}
  case $kind in
    idle) extra="held $(val held "$s")/$(val conns "$s"), answered $(val answered "$s") ($(val statuses "$s"))" ;;
    ping) extra="$(val pings "$s") pings, their p99 $(val ping_p99 "$s") ms" ;;
    *) extra="answers $(val statuses "$s"), closed by service $(val closed_by_server "$s")" ;;
  esac
  row "health p99 with ${label[$kind]}" "$(ms_cell "$s"); $extra" \
    "≤ 50 ms; floor $(ms_cell "$f")" "$(verdict_le "$(val p99 "$s")" 50)"
done
s=${R[idle.service]} f=${R[idle.floor]}
row "RSS per idle connection (RSS with $idle_conns idle − before, / $idle_conns)" \
  "$(val rss_per_conn_bytes "$s") B ($(mb "$(val rss_before_kb "$s")") → $(mb "$(val rss_loaded_kb "$s")") MB)" \
  "floor $(val rss_per_conn_bytes "$f") B" "-"
s=${R[fair.service]} f=${R[fair.floor]}
row "256 busy keep-alive connections, ${fair_seconds} s: requests per connection" \
  "min $(val min "$s"), median $(val median "$s"), $(val zero "$s") with none; $(val rps "$s") req/s" \
  "none starved; floor min $(val min "$f"), $(val zero "$f") with none" \
  "$([ "$(val zero "$s")" = 0 ] && [ -n "$(val zero "$s")" ] && echo pass || echo FAIL)"
mem_row() {  # name case limit_mb expected_status label
  local line=${R[mem.$2]}
  local hwm statuses cell verdict
  hwm=$(val hwm_kb "$line") statuses=$(val statuses "$line")
  if [ "$(val killed_at_cap "$line")" = 1 ]; then
    cell="> $cap_mb MB (killed at the cap); answers $statuses"
    verdict=FAIL
  else
    cell="$(mb "$hwm") MB; answers $statuses, closed by service $(val closed_by_server "$line")/$(val requests "$line")"
    verdict=$(verdict_le "$(mb "$hwm")" "$3")
    [ "$statuses" = "$4:$(val requests "$line")" ] || verdict=FAIL
  fi
  row "peak RSS (VmHWM), $5" "$cell" "≤ $3 MB, all $4" "$verdict"
}
mem_row json json-route 300 413 "one 49 MB body to POST /api/auth/login"
mem_row picture picture-route 300 413 "one 49 MiB body to POST /api/todos"
mem_row headers headers 300 431 "16 requests of 100 MB of header lines"
mem_row uploads uploads 768 200 "16 uploads of 4 × 8 MiB pictures"
for kind in signin capture; do
  s=${R[$kind.service]}
  what="1,000 wrong sign-ins from 100 addresses"
  [ "$kind" = capture ] && what="64 captures waiting on a 20 s model"
  worst=$(awk -v a="$(val p99 "$s")" -v b="$(val todos_p99 "$s")" 'BEGIN { if (a == "inf" || b == "inf" || a == "" || b == "") print "inf"; else print (a + 0 > b + 0 ? a : b) }')
  row "p99 during $what: health / todos" "$(ms_cell "$s") / $(ms_cell "$s" todos_); they got $(val statuses "$s")" \
    "< 1000 ms" "$(verdict_le "$worst" 999.99)"
done
for c in 16 64; do
  s=${R[wrk$c.service]} f=${R[wrk$c.floor]}
  ratio=$(awk -v a="$(val rps "$s")" -v b="$(val rps "$f")" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  row "GET /api/todos (1,000 items) req/s at $c connections" "$(val rps "$s") ($ratio × floor)" \
    "≥ 0.9 × floor $(val rps "$f")" "$(awk -v r="$ratio" 'BEGIN { print (r >= 0.9 ? "pass" : "FAIL") }')"
done
s=${R[wrk64.service]} f=${R[wrk64.floor]}
row "GET /api/todos p99 at 64 connections" "$(val p99 "$s") ms (p50 $(val p50 "$s"))" \
  "< 10 ms; floor $(val p99 "$f") ms" "$(verdict_le "$(val p99 "$s")" 9.999)"

echo
echo "| goal | service | floor / target | verdict |"
echo "|---|---|---|---|"
for r in "${rows[@]}"; do
  IFS='|' read -r a b c d <<<"$r"
  echo "| $a | $b | $c | $d |"
done
for n in "${notes[@]}"; do echo "note: $n"; done
start_service
deltas_section
stop_service
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $((SECONDS - started)) s after the build"

[ "$postgres" = 1 ] || exit 0

# --- PostgreSQL: one instance and two -------------------------------------------------------
# A server of this run's own in the work folder, run as an unprivileged user when we are root.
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
  "$service_bin" --listen 127.0.0.1:0 --data "$1" --database "$database" 2>"$1.log" &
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
"$tool" seed "$port_a" "$work/pg-seed" 1000 >/dev/null
reader=$(cat "$work/pg-seed/reader.token")

# wrk's threads alternate between the two instances: thread 1 on A, thread 2 on B, and so on.
cat >"$work/postgres-two.lua" <<LUA
local ports = { $port_a, $port_b }
local next = 0
function setup(thread)
  next = next + 1
  thread.addr = wrk.lookup("127.0.0.1", ports[(next - 1) % #ports + 1])[1]
end
LUA
wrk_pg() {  # url connections [lua]: "rps p50 p99"
  local args=(-t 2 -c "$2" -d "${wrk_seconds}s" --timeout 2s --latency -H "Authorization: Bearer $reader")
  [ -n "${3:-}" ] && args+=(-s "$3")
  timeout -k 5 $((wrk_seconds + 20)) wrk "${args[@]}" "$1" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.2f %.2f\n", rps, p50, p99 }'
}

echo
echo "GET /api/todos with the store on PostgreSQL 15 (same 1,000-item list), ${wrk_seconds} s a row"
printf '%-26s %5s  %10s %9s %9s\n' setup conns "req/s" "p50 ms" "p99 ms"
for c in 16 64; do
  read -r rps1 p501 p991 <<<"$(wrk_pg "http://127.0.0.1:$port_a/api/todos" "$c")"
  printf '%-26s %5s  %10s %9s %9s\n' "one instance" "$c" "$rps1" "$p501" "$p991"
  read -r rps2 p502 p992 <<<"$(wrk_pg "http://127.0.0.1:$port_a/api/todos" "$c" "$work/postgres-two.lua")"
  gain=$(awk -v a="$rps2" -v b="$rps1" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-26s %5s  %10s %9s %9s   %sx one instance\n' "two instances (A+B)" "$c" "$rps2" "$p502" "$p992" "$gain"
done
