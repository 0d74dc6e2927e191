#!/usr/bin/env bash
# README command 1: installs what is needed, builds the client and the service (Release, into
# build-run/) and starts vetrio-service on 127.0.0.2:8790 with its data in the user's data
# folder ($XDG_DATA_HOME/vetrio-service, kept between runs), then the client.
# The service stops when the client's window is closed. (127.0.0.2 is loopback too; the client
# forgets addresses on 127.0.0.1, localhost and ports 8787/18787/40400 at each start, so this
# one keeps a session across restarts.)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run

# The page script is committed; only a checkout without it needs the bundler.
if [ ! -f ui/app.js ]; then
  [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
  node ui/build.mjs
fi

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DVETRIO_BUILD_TESTS=OFF -DVETRIO_BUILD_E2E=OFF >/dev/null
cmake --build build-run -j2 --target vetrio vetrio-service

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT INT TERM

build-run/service/vetrio-service --listen 127.0.0.2:8790 &
service_pid=$!
# Wait until it answers, but start the client regardless.
for _ in $(seq 100); do
  if (exec 3<>/dev/tcp/127.0.0.2/8790) 2>/dev/null; then break; fi
  sleep 0.1
done
echo "服务地址: http://127.0.0.2:8790  (type it into the sign-in view, then 注册并登录)"

build-run/vetrio
