#!/usr/bin/env bash
# Installs the Debian packages that building and testing need.
set -euo pipefail
# Unversioned names only, so that the list holds on the next Debian release too: clang and
# libclang-rt-dev (its sanitizer and fuzzer runtimes) follow the distribution's default
# clang. curl and openssl are the peers the benchmarks run beside the library.
packages=(
  build-essential cmake pkg-config clang-format clang libclang-rt-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libboost-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  iproute2 curl openssl
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
