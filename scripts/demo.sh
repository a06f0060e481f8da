#!/usr/bin/env bash
# Builds the plug-in, starts the simulated box on 127.0.0.1 and runs the sample host against
# it: the host's service finds the box on its own, then a few operations run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"
work=$(mktemp -d)
trap 'kill "$box" 2>/dev/null || true; rm -rf "$work"' EXIT
export OSS_DOCUMENTS_DIR="$work/documents" OSS_REGISTRY_DIR="$work/settings"
# The remote-control host: the simulated box serves its peer on a second loopback address.
export OSS_REMOTE_CONTROL_IP=127.0.0.2
./build/tests/corvel-simbox 127.0.0.1 &
box=$!
sleep 1
host=./build/osshost
run() { echo "\$ osshost $*"; "$host" "$@" || true; }
run version
run select 127.0.0.1
run locate 10
run ip
run org-code
run service-version
run download 0123456789abcdef0123456789abcdef
run download-path /demo/readme.txt "$work/readme.txt" --md5
run rc 2
