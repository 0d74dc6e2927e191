#!/usr/bin/env bash
# README command 2: installs what building and testing need, builds everything and runs every suite.
# Each suite runs even when an earlier one failed; the exit status is non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if ! scripts/install-deps.sh test; then
  echo "test.sh: installing the Debian packages failed (scripts/install-deps.sh test, above); no suite was run" >&2
  exit 1
fi
if ! npm ci --no-audit --no-fund --loglevel=error; then
  echo "test.sh: installing the page's npm packages failed (npm ci, above); no suite was run" >&2
  exit 1
fi

failed=()
step() {
  local name=$1; shift
  echo "=== ${name}"
  if "$@"; then echo "=== ${name}: ok"; else echo "=== ${name}: FAILED"; failed+=("$name"); fi
}

build_host() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVETRIO_BUILD_TESTS=ON -DVETRIO_BUILD_E2E=ON >/dev/null &&
    cmake --build build -j2
}

step "page bundle is current" node ui/build.mjs --check
step "build (host and service)" build_host
step "host and service units" ctest --test-dir build --output-on-failure --timeout 180
step "page units" node --test ui/test/
step "browser end to end (fake service)" node --test --test-concurrency=1 ui/e2e/
step "browser end to end (vetrio-service)" env VETRIO_E2E_SERVICE=real \
  VETRIO_SERVICE_BINARY="$root/build/service/vetrio-service" node --test --test-concurrency=1 ui/e2e/
if [ -x tests/host/run.sh ]; then step "real host" tests/host/run.sh "$root/build"; fi
if [ -x tests/wine/run.sh ]; then step "windows build and wine" tests/wine/run.sh; fi
if [ -x tests/wine/installer.sh ]; then step "windows installer under wine" tests/wine/installer.sh; fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
