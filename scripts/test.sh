#!/usr/bin/env bash
# Builds the project and runs the whole test suite. With SANITIZE=address,undefined or
# SANITIZE=thread it builds into its own folder with those sanitizers (a Debug build).
# From the environment, when set: CMAKE_BUILD_TYPE (the plain build's type, default
# RelWithDebInfo), OSS_WARNINGS_AS_ERRORS=ON (warnings fail the build, as in CI), CTEST_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
build=build
args=()
if [ -n "${SANITIZE:-}" ]; then
  build="build-${SANITIZE//,/-}"
  args+=(-DOSS_SANITIZE="$SANITIZE" -DCMAKE_BUILD_TYPE=Debug)
elif [ -n "${CMAKE_BUILD_TYPE:-}" ]; then
  args+=(-DCMAKE_BUILD_TYPE="$CMAKE_BUILD_TYPE")
fi
if [ -n "${OSS_WARNINGS_AS_ERRORS:-}" ]; then
  args+=(-DOSS_WARNINGS_AS_ERRORS="$OSS_WARNINGS_AS_ERRORS")
fi
cmake -S . -B "$build" "${args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
ctest --test-dir "$build" -j "$jobs" --output-on-failure ${CTEST_ARGS:-}
