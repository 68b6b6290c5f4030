#!/usr/bin/env bash
# Checks the Windows package of one width (<build>/package, laid out by the
# Windows build) the way a host uses it, against kiv-sim running natively on
# 127.0.0.1:
#  - the layout: bin/kiv_sdk.dll (of the width asked for, passing
#    check-dll.sh), lib/kiv_sdk.dll.a, lib/kiv_sdk.lib, lib/kiv_sdk.def,
#    include/kiv_sdk.h and the C++ layer, lib/cmake/kiv_sdk;
#  - a mingw-w64 host project (tests/win32/consumer) configured with the
#    toolchain file and find_package(kiv_sdk) against the package, built,
#    and run under Wine: it logs in through the C++ layer;
#  - an MSVC-style host (tests/win32/msvc_host.c): compiled by clang for the
#    *-pc-windows-msvc target with no C runtime, linked by lld-link against
#    lib/kiv_sdk.lib alone; it must import its functions from kiv_sdk.dll by
#    their plain names, and it is run under Wine.
#
#   scripts/win/check-package.sh --package DIR --sim PATH/kiv-sim --work DIR
#
# Exit status 0 when every check passed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
source "$top/scripts/win/pe-machine.sh"
usage_line="scripts/win/check-package.sh --package DIR --sim PATH/kiv-sim --work DIR"

package=""
sim=""
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --package) package=$(option_value "$@"); shift 2 ;;
    --sim) sim=$(option_value "$@"); shift 2 ;;
    --work) work=$(option_value "$@"); shift 2 ;;
    *) unknown_argument "$1" ;;
  esac
done
[ -n "$package" ] && [ -n "$sim" ] && [ -n "$work" ] || usage
[ -x "$sim" ] || { echo "no kiv-sim at $sim" >&2; exit 2; }
[ -d "$package" ] || { echo "no package at $package" >&2; exit 2; }
package="$(cd "$package" && pwd)"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

dll="$package/bin/kiv_sdk.dll"
machine="$(pe_machine "$dll" 2> /dev/null || true)"
case "$machine" in
  i686) wine_arch=win32 msvc_target=i686-pc-windows-msvc lld_machine=x86 ;;
  x86_64) wine_arch=win64 msvc_target=x86_64-pc-windows-msvc lld_machine=x64 ;;
  *) echo "FAIL: no Windows DLL at $dll"; exit 1 ;;
esac
echo "== package for $machine: $package"

for file in bin/kiv_sdk.dll lib/kiv_sdk.dll.a lib/kiv_sdk.lib lib/kiv_sdk.def include/kiv_sdk.h \
  include/kiv/kiv.hpp include/kiv/detail/trampolines.hpp \
  lib/cmake/kiv_sdk/kiv_sdkConfig.cmake lib/cmake/kiv_sdk/kiv_sdkConfigVersion.cmake; do
  [ -f "$package/$file" ] || fail "the package lacks $file"
done
bash "$top/scripts/win/check-dll.sh" "$dll" | sed 's/^/  /' || fail "check-dll.sh rejects the package's DLL"

rm -rf "$work"
mkdir -p "$work"
prefix="$work/wine-prefix"
source "$top/scripts/win/sim-process.sh"
sim_stop_on_exit "$prefix" "$wine_arch"
sim_start "$sim" "$work"
port="$(sim_port command_port)"

# Runs a Windows program under Wine in the package check's prefix; its output
# goes to LOG (plain lines) and to the terminal.
run_windows() {
  local log="$1" rc
  shift
  set +e
  timeout 120 bash "$top/scripts/win/wine-run.sh" --arch "$wine_arch" --prefix "$prefix" "$@" < /dev/null 2>&1 |
    tr -d '\r' | tee "$log" | sed 's/^/  /'
  rc=${PIPESTATUS[0]}
  set -e
  return "$rc"
}

# Prints the names a PE program imports from kiv_sdk.dll, one a line, sorted.
kiv_imports() {
  "$machine-w64-mingw32-objdump" -p "$1" |
    awk '/DLL Name:/ { on = (tolower($3) == "kiv_sdk.dll"); next }
         on && NF >= 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }
         on && NF == 0 { on = 0 }' | LC_ALL=C sort -u
}

echo "== mingw-w64 host project with find_package(kiv_sdk)"
consumer_build="$work/consumer"
if cmake -S "$top/tests/win32/consumer" -B "$consumer_build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-$machine-mingw.cmake" \
  -Dkiv_sdk_DIR="$package/lib/cmake/kiv_sdk" > "$work/consumer-configure.log" 2>&1 &&
  cmake --build "$consumer_build" > "$work/consumer-build.log" 2>&1; then
  consumer="$consumer_build/kiv_consumer.exe"
  [ "$(pe_machine "$consumer")" = "$machine" ] || fail "the consumer is not an $machine program"
  kiv_imports "$consumer" | grep -qx net_kiv_login || fail "the consumer does not import net_kiv_login from kiv_sdk.dll"
  if run_windows "$work/consumer.log" "$consumer" 127.0.0.1 "$port" &&
    grep -q "^consumer: $([ "$machine" = i686 ] && echo 32 || echo 64)-bit host, logged in" "$work/consumer.log"; then
    echo "ok: the consumer found the package, built and logged in under Wine"
  else
    fail "the consumer did not log in under Wine (kiv-sim's log: $work/sim.log)"
  fi
else
  cat "$work/consumer-configure.log" "$work/consumer-build.log" 2> /dev/null | tail -n 30
  fail "the consumer project did not configure or build against the package"
fi

# The names msvc_host.c calls; the MSVC-style link must import exactly these.
msvc_expected="net_kiv_algorithm_control
net_kiv_get_cfg
net_kiv_get_cfg_network
net_kiv_login
net_kiv_logout
net_kiv_sdk_exit
net_kiv_sdk_init
net_kiv_sdk_version
net_kiv_stream_connect
net_kiv_stream_disconnect"

echo "== MSVC-style host: clang --target=$msvc_target, lld-link against kiv_sdk.lib"
msvc_dir="$work/msvc"
mkdir -p "$msvc_dir"
if clang --target="$msvc_target" -ffreestanding -fno-builtin -O2 -Wall -Wextra -Werror -I "$package/include" \
  -c "$top/tests/win32/msvc_host.c" -o "$msvc_dir/msvc_host.obj" &&
  lld-link /nologo /nodefaultlib /entry:kiv_msvc_entry /subsystem:console "/machine:$lld_machine" \
    "/out:$msvc_dir/msvc_host.exe" "$msvc_dir/msvc_host.obj" "$package/lib/kiv_sdk.lib"; then
  imported="$(kiv_imports "$msvc_dir/msvc_host.exe")"
  if [ "$imported" = "$msvc_expected" ]; then
    echo "ok: the MSVC-style host imports its 10 functions from kiv_sdk.dll by their plain names"
  else
    fail "the MSVC-style host's imports from kiv_sdk.dll differ"
    diff <(printf '%s\n' "$msvc_expected") <(printf '%s\n' "$imported") | sed -n -e 's/^< /  missing: /p' -e 's/^> /  extra:   /p' || true
  fi
  cp "$dll" "$msvc_dir/"
  if run_windows "$work/msvc-host.log" "$msvc_dir/msvc_host.exe"; then
    echo "ok: the MSVC-style host ran under Wine, every check passed"
  else
    fail "the MSVC-style host failed under Wine (exit status: bits of its failed checks)"
  fi
else
  fail "the MSVC-style host did not compile or link against kiv_sdk.lib"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed for $package"
  exit 1
fi
echo "Windows package checks passed ($machine)"
