#!/usr/bin/env bash
# Builds the Debian packages vetrio_VERSION_ARCH.deb and vetrio-service_VERSION_ARCH.deb
# (Release, with Debian's hardening flags) into BUILD/packages/ and prints their paths.
# Usage: scripts/build-packages.sh [build folder, default build-pkg]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build-pkg}"
# Debian's hardening: stack protector, fortified calls, read-only relocations, immediate binding.
export CXXFLAGS="-O2 -g -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2"
export LDFLAGS="-Wl,-z,relro -Wl,-z,now"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DVETRIO_BUILD_TESTS=OFF -DVETRIO_BUILD_E2E=OFF >/dev/null
cmake --build "$out" -j2 --target vetrio vetrio-service
rm -f "$out"/packages/*.deb
(cd "$out" && cpack -G DEB >/dev/null)
ls "$PWD/$out"/packages/*.deb
