#!/usr/bin/env bash
# The load test at length: many host threads calling a mix of the operations against the
# simulated box, every call expected to succeed; prints the calls made and any that failed.
#   tests/bench/load_stress.sh BUILD_DIR [SECONDS] [THREADS]
# Defaults: 30 seconds, 64 threads. CTest runs the same test bounded to a few seconds.
set -euo pipefail
build=${1:?build directory}
export OSS_LOAD_SECONDS=${2:-30}
export OSS_LOAD_THREADS=${3:-64}
exec "$build/tests/load_test" --gtest_filter='LoadTest.*'
