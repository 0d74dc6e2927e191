#!/usr/bin/env bash
# The real-host suite: tests/host/*.test.mjs against the automation build, each
# run inside its own session bus and X server.
# Usage: tests/host/run.sh [BUILD_DIR] [TEST_FILE...]   (BUILD_DIR defaults to build/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build}")
shift || true
export VETRIO_BUILD_DIR=$build

if [ ! -x "$build/vetrio-automation" ]; then
  echo "tests/host: $build/vetrio-automation is missing; configure with -DVETRIO_BUILD_E2E=ON and build" >&2
  exit 1
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then files=("$here"/*.test.mjs); fi

# Commands that wrap the test runner inside the session, in order (a keyring,
# for instance). Each gets the rest of the command line as its arguments.
wrappers=("$here/with-keyring.sh")  # an unlocked Secret Service for protect_secret

cd "$root"
exec dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  "${wrappers[@]}" node --test --test-concurrency=1 "${files[@]}"
