#!/usr/bin/env bash
# Builds the Windows x64 executable, build-win/vetrio.exe, on Debian with
# mingw-w64 (cross-compiled; the build-time tools are built for this machine
# on the way). Also builds the Win32 test programs of tests/wine.
# Usage: scripts/build-windows.sh [build folder, default build-win]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build-win}"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "x86_64-w64-mingw32-g++-posix is missing: install the mingw-w64 package (scripts/install-deps.sh test)" >&2
  exit 1
fi
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVETRIO_BUILD_TESTS=OFF -DVETRIO_BUILD_E2E=OFF >/dev/null
cmake --build "$out" -j2
echo "built $out/vetrio.exe"
