#!/usr/bin/env bash
# Installs the built project into a temporary prefix, builds a host outside the tree against
# the installed package (CMake and pkg-config), and runs the installed sample host against a
# simulated box that is found only by its discovery announcements.
#   install_test.sh BUILD_DIR SIMBOX
set -euo pipefail
build=$1
simbox=$2
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
box=""
cleanup() {
  [ -n "$box" ] && kill "$box" 2>/dev/null && wait "$box" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
osshost=$prefix/bin/osshost
plugin=$(ls "$prefix"/lib*/libcrvlclient.so.[0-9]* | head -n 1)
[ -x "$osshost" ] || fail "no installed osshost"

# The libraries export exactly the interface a host uses: nothing of their insides (the JSON
# value's private parts) and nothing of the libraries they are built on.
for lib in crvlclient hostfw osscommon; do
  nm -D --defined-only --demangle "$prefix"/lib*/lib$lib.so | sed -E 's/^[0-9a-f]+ [A-Za-z] //' |
    sed "s/^/lib$lib.so: /"
done | LC_ALL=C sort -u >"$work/symbols"
diff -u "$src/exported-symbols.txt" "$work/symbols" >&2 ||
  fail "the exported symbols differ from tests/install/exported-symbols.txt (- expected, + built)"

# A host of its own with find_package and <corvel/...> includes, built by both compilers ...
compilers=(c++ clang++)
for cxx in "${compilers[@]}"; do
  CXX=$cxx cmake -S "$src/outside_host" -B "$work/outside-$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    >/dev/null
  cmake --build "$work/outside-$cxx" >/dev/null || fail "the outside host does not build with $cxx"
done
# ... and the same with pkg-config.
pcdir=$(dirname "$(ls "$prefix"/lib*/pkgconfig/corvel-plugin.pc)")
read -r -a pcflags <<<"$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs corvel-plugin)"
for cxx in "${compilers[@]}"; do
  "$cxx" -std=c++17 -o "$work/outside_pc-$cxx" "$src/outside_host/main.cpp" "${pcflags[@]}" -ldl ||
    fail "the pkg-config host does not build with $cxx"
done

# Only <corvel/...> is on the include path: the headers' bare names are not, either way.
read -r -a pccflags <<<"$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags corvel-plugin)"
if c++ -std=c++17 -fsyntax-only -x c++ - "${pccflags[@]}" <<<'#include <JsonValue.h>' \
  2>"$work/bare.err"; then
  fail "pkg-config puts the bare header names on the include path"
fi
grep -q "JsonValue.h" "$work/bare.err" || fail "bare include failed otherwise: $(cat "$work/bare.err")"
cmake -S "$src/outside_host" -B "$work/outside-bare" -DCMAKE_PREFIX_PATH="$prefix" \
  -DOUTSIDE_BARE_INCLUDE=ON >/dev/null
if cmake --build "$work/outside-bare" >"$work/bare.log" 2>&1; then
  fail "the CMake package puts the bare header names on the include path"
fi
grep -q "JsonValue.h" "$work/bare.log" || fail "bare include failed otherwise: $(cat "$work/bare.log")"

# What a host must not do is refused with a message that says what is needed: an older
# standard, and libstdc++'s old string ABI (which would build, link and read garbage texts).
refused() {
  local flags=$1 message=$2
  # shellcheck disable=SC2086
  if c++ $flags -fsyntax-only -x c++ - -I"$prefix/include" <<<'#include <corvel/AppSys.h>' \
    2>"$work/refused.err"; then
    fail "the headers compiled with $flags"
  fi
  grep -q "$message" "$work/refused.err" || fail "no clear message for $flags: $(cat "$work/refused.err")"
}
refused "-std=c++14" "needs C++17 or later"
refused "-std=c++17 -D_GLIBCXX_USE_CXX11_ABI=0" "needs libstdc++'s C++11 string ABI"

# The install must not lean on the build tree: everything from here on runs from a copy of the
# prefix moved elsewhere.
mv "$prefix" "$work/moved"
prefix=$work/moved
osshost=$prefix/bin/osshost
plugin=${plugin/$work\/prefix/$prefix}

export OSS_DOCUMENTS_DIR=$work/documents OSS_REGISTRY_DIR=$work/settings
export OSS_ARP_COMMAND=true OSS_DEBUG_OUTPUT=$work/debug.log
unset OSS_PLUGIN

for host in "${compilers[@]/#/outside-}" "${compilers[@]/#/outside_pc-}"; do
  exe=$work/$host
  [ -d "$exe" ] && exe=$exe/outside_host
  out=$(LD_LIBRARY_PATH="$prefix/lib" "$exe" "$plugin") || fail "$host failed"
  [ "$out" = '{"version":"19.11.05"}' ] || fail "$host printed \"$out\""
done

# The installed osshost loads the installed plug-in.
loaded=$(LD_DEBUG=files "$osshost" version 2>&1 >/dev/null |
  sed -n 's/.*calling init: \([^ ]*libcrvlclient[^ ]*\).*/\1/p' | head -n 1)
case "$(realpath "$loaded")" in
  "$(realpath "$prefix")"/*) ;;
  *) fail "installed osshost loaded the plug-in \"$loaded\"" ;;
esac

# Exit codes a script can use.
expect_exit() {
  local want=$1; shift
  set +e; "$osshost" "$@" >"$work/out" 2>"$work/err"; local got=$?; set -e
  [ "$got" -eq "$want" ] || fail "osshost $* exited $got, not $want: $(cat "$work/err")"
}
expect_exit 2 no-such-command
grep -q 'unknown command "no-such-command"' "$work/err" || fail "unknown command not named"
expect_exit 2 check 127.0.0.1
grep -q "missing arguments" "$work/err" || fail "missing arguments not named"
expect_exit 2 check 127.0.0.1 eighty
grep -q "PORT must be a whole number" "$work/err" || fail "non-number not named: $(cat "$work/err")"
expect_exit 0 --help
grep -q "OSS_DEBUG_OUTPUT" "$work/out" || fail "--help names no environment variables"
expect_exit 0 -h
OSS_PLUGIN=$work/none.so expect_exit 1 version
grep -q "none.so" "$work/err" || fail "a wrong OSS_PLUGIN is not named"

# A box found only by discovery: no stored address anywhere.
pid=$$
ip="127.$((100 + pid % 100)).$(((pid / 100) % 250 + 1)).$((pid % 250 + 1))"
"$simbox" "$ip" --announce --org-code org-discovered >"$work/box.log" 2>&1 &
box=$!
for _ in $(seq 100); do grep -q ready "$work/box.log" && break; sleep 0.05; done
grep -q ready "$work/box.log" || fail "simulated box did not start: $(cat "$work/box.log")"
out=$("$osshost" org-code) || fail "org-code on a discovered box failed"
[ "$out" = org-discovered ] || fail "org-code printed \"$out\""
rm -rf "$OSS_DOCUMENTS_DIR" "$OSS_REGISTRY_DIR"
out=$("$osshost" discover) || fail "discover found no box"
grep -q "^$ip corvel-simbox\$" <<<"$out" || fail "discover printed \"$out\""
kill "$box"; wait "$box" 2>/dev/null || true; box=""

# An empty answer is a failure.
"$simbox" "$ip" --org-code "" >"$work/box.log" 2>&1 &
box=$!
for _ in $(seq 100); do grep -q ready "$work/box.log" && break; sleep 0.05; done
"$osshost" select "$ip" >/dev/null || fail "select $ip failed"
expect_exit 1 org-code
echo "install test passed"
