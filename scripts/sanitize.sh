#!/usr/bin/env bash
# The host and service unit tests and the real-host suite in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/). About 14 minutes
# on two cores, most of it the build; not part of .ci/run for that reason.
# Usage: scripts/sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVETRIO_SANITIZE=ON -DVETRIO_BUILD_TESTS=ON \
  -DVETRIO_BUILD_E2E=ON >/dev/null
cmake --build build-asan -j2 >/dev/null
ctest --test-dir build-asan --output-on-failure --timeout 120
# GTK and WebKit keep memory until exit by design: leaks are not checked.
ASAN_OPTIONS=detect_leaks=0 tests/host/run.sh build-asan
