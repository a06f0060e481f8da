#!/usr/bin/env bash
# Times N runs of the curl command line against the simulated box's "token/orgCode" (curl pays
# a process start on every run).
#   tests/bench/curl_compare.sh BUILD_DIR [N] [IP]
set -euo pipefail
build=${1:?build directory}
n=${2:-200}
ip=${3:-127.0.0.201}
simbox="$build/tests/corvel-simbox"

log=$(mktemp)
"$simbox" "$ip" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q ready "$log" && break; sleep 0.05; done
grep -q ready "$log" || { echo "simulated box did not start" >&2; exit 1; }

url="http://$ip:8091/token/orgCode"
curl -s "$url" >/dev/null  # warm up
start=$(date +%s%N)
for _ in $(seq "$n"); do curl -s "$url" >/dev/null; done
end=$(date +%s%N)
echo "curl -s $url: $n runs, $(( (end - start) / n / 1000 )) us per run"
