#!/usr/bin/env bash
# Builds only what it runs (the sample host, the plug-in, the simulated box), starts the
# simulated box on 127.0.0.1 and runs the sample host against it: the host's service finds
# the box on its own, then a few operations run. Exits non-zero when the box cannot start or
# a step that must succeed fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target osshost crvlclient corvel-simbox
work=$(mktemp -d)
box=""
trap '[ -n "$box" ] && kill "$box" 2>/dev/null; rm -rf "$work"' EXIT
export OSS_DOCUMENTS_DIR="$work/documents" OSS_REGISTRY_DIR="$work/settings"
ip=${DEMO_BOX_IP:-127.0.0.1}
# The remote-control host: the simulated box serves its peer on a second loopback address.
export OSS_REMOTE_CONTROL_IP=${DEMO_RC_IP:-127.0.0.2}

./build/tests/corvel-simbox "$ip" >"$work/box.log" 2>&1 &
box=$!
for _ in $(seq 100); do
  grep -q ready "$work/box.log" && break
  kill -0 "$box" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q ready "$work/box.log"; then
  echo "demo: the simulated box did not start on $ip:" >&2
  cat "$work/box.log" >&2
  exit 1
fi

host=./build/osshost
# A step that must succeed.
run() {
  echo "\$ osshost $*"
  "$host" "$@" || { echo "demo: \"osshost $*\" failed" >&2; exit 1; }
}
run version
run select "$ip"
run locate 10
run ip
run org-code
run service-version
run download 0123456789abcdef0123456789abcdef
run download-path /demo/readme.txt "$work/readme.txt" --md5
run upload "$work/readme.txt" --path /uploads --tag demo --md5
run ls /demo
run mkdir /jobs/today
run ls /jobs
run rm /jobs
run tasks
run tasks-ex 10 1 0 --asc --search a
run search flange
run load task0000000000000000000000000002
run task-detail task0000000000000000000000000002 --brief
run task-move task0000000000000000000000000003 0
run task-unload task0000000000000000000000000002
printf '0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n' >"$work/part.dxf"
run new-task "$work/part.dxf" "demo part" --amount 3 --material steel --thickness 2.5
cat >"$work/results.json" <<'JSON'
[{"guid": "r-1", "thumbnail": "", "curveLength": 1200, "moveLength": 300, "pierceCount": 4,
  "estimateTimeSecs": 95, "amount": 3}]
JSON
run resolve task0000000000000000000000000001 "$work/results.json"
run task-remove task0000000000000000000000000001
run rc 2
echo "demo: every step succeeded"
