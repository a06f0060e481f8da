#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (folder build-fuzz), runs each target once over its regression
# inputs, then fuzzes all targets in parallel for SECONDS each (default 600).
# Usage: scripts/fuzz.sh [SECONDS]
# New inputs go to build-fuzz/corpus/<target>/, crashes to build-fuzz/artifacts/; a crash
# worth keeping belongs in tests/fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=build-fuzz
bash scripts/install-deps.sh
# OSS_WARNINGS_AS_ERRORS=ON from the environment makes warnings fail the build, as in CI.
CC=clang CXX=clang++ cmake -S . -B "$build" -DOSS_BUILD_FUZZERS=ON -DOSS_BUILD_TESTS=OFF \
  -DOSS_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${OSS_WARNINGS_AS_ERRORS:+-DOSS_WARNINGS_AS_ERRORS=$OSS_WARNINGS_AS_ERRORS} >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/corpus" "$build/artifacts" "$build/logs"

# Every tests/fuzz/*_fuzz.cpp is a target; its seeds and regressions folders may be missing.
targets=()
for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done

run_target() {
  local name=$1 bin="$build/tests/fuzz/$1" log="$build/logs/$1.log"
  local regressions="tests/fuzz/regressions/$name"
  {
    if [ -d "$regressions" ]; then "$bin" "$regressions"/*; fi
    mkdir -p "$build/corpus/$name"
    local corpora=("$build/corpus/$name")
    if [ -d "tests/fuzz/seeds/$name" ]; then corpora+=("tests/fuzz/seeds/$name"); fi
    # The seeds are read, new inputs go to the working corpus; inputs stay small so that
    # mutations stay quick (the regression inputs are far larger and run above).
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
      "${corpora[@]}"
  } >"$log" 2>&1
}

pids=()
for name in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/$name" ] || { echo "no fuzz target $name" >&2; exit 1; }
  run_target "$name" &
  pids+=($!)
done
failed=0
passed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    echo "fuzz ${targets[$i]}: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' \
      "$build/logs/${targets[$i]}.log" | tail -1 | cut -d' ' -f2) runs)"
  else
    failed=$((failed + 1))
    echo "fuzz ${targets[$i]}: FAILED, see $build/logs/${targets[$i]}.log" >&2
    tail -n 60 "$build/logs/${targets[$i]}.log" >&2
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
