#!/usr/bin/env bash
# Builds the libFuzzer harnesses (tests/fuzz, clang, ASan + UBSan) in build-fuzz/
# and runs each for SECONDS (default 60) from its checked-in seed corpus. New
# inputs go to a scratch corpus, so the checked-in one stays as it is; a crash
# leaves its input in build-fuzz/crashes/. Non-zero when any harness fails.
# Usage: scripts/fuzz.sh [SECONDS] [HARNESS...]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build-fuzz

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVETRIO_BUILD_FUZZERS=ON \
  -DVETRIO_BUILD_TESTS=OFF -DVETRIO_BUILD_E2E=OFF >/dev/null || exit 1
cmake --build "$build" -j2 --target fuzzers >/dev/null || { cmake --build "$build" -j1 --target fuzzers; exit 1; }

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for dir in tests/fuzz/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi

mkdir -p "$build/crashes"
failed=()
for name in "${harnesses[@]}"; do
  scratch="$build/corpus/$name"
  mkdir -p "$scratch"
  echo "=== fuzz $name for ${seconds}s"
  if "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/crashes/${name}-" -print_final_stats=1 \
      "$scratch" "tests/fuzz/corpus/$name" >"$build/fuzz-$name.log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$build/fuzz-$name.log" | sed "s/^/$name: /"
  else
    tail -30 "$build/fuzz-$name.log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzers that failed: ${failed[*]}"
  exit 1
fi
echo "every fuzzer ran clean"
