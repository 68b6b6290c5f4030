#!/usr/bin/env bash
# The connection benchmark for kiv_sdk.dll under Wine, against kiv-sim running
# natively on 127.0.0.1 with no status messages (idle logins exchange
# heartbeats only):
#
#   scripts/win/bench.sh --sim PATH/kiv-sim --build WINDOWS_BUILD_DIR [--baseline OTHER/kiv_sdk.dll] [--logins N]
#
# The Windows build of either width (scripts/win/test.sh, or by hand as
# docs/windows.md shows) must exist, and runs in a Wine prefix of its width; the
# benchmark reaches kiv-sim's control port for the notification and stream
# figures; a baseline DLL comes from building an earlier revision the same
# way (scripts/bench/build-baseline.sh gives its sources).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
usage_line="scripts/win/bench.sh --sim PATH/kiv-sim --build WINDOWS_BUILD_DIR [--baseline OTHER/kiv_sdk.dll] [--logins N]"
sim=""
build=""
baseline=""
logins=64
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=$(option_value "$@"); shift 2 ;;
    --build) build=$(option_value "$@"); shift 2 ;;
    --baseline) baseline=$(option_value "$@"); shift 2 ;;
    --logins) logins=$(option_value "$@"); shift 2 ;;
    *) unknown_argument "$1" ;;
  esac
done
[ -n "$sim" ] && [ -n "$build" ] || usage
[ -x "$sim" ] || { echo "no kiv-sim at $sim" >&2; exit 2; }
build="$(cd "$build" && pwd)"
exe="$build/bench/win32/kiv_notify_bench_win.exe"
[ -f "$exe" ] || { echo "no benchmark at $exe (build the Windows tree first)" >&2; exit 2; }
# The Wine prefix takes the width of the programs (32-bit or 64-bit build).
source "$top/scripts/win/pe-machine.sh"
case "$(pe_machine "$exe")" in
  x86_64) wine_arch=win64 ;;
  *) wine_arch=win32 ;;
esac

work="$build/bench-run"
prefix="$work/wine-prefix"
rm -rf "$work"
mkdir -p "$work"
# Both DLLs beside the program, under names of their own.
cp "$build/src/kiv_sdk.dll" "$(dirname "$exe")/kiv_sdk.dll"
arguments=(--logins "$logins")
if [ -n "$baseline" ]; then
  cp "$baseline" "$(dirname "$exe")/kiv_sdk_baseline.dll"
  arguments+=(--baseline kiv_sdk_baseline.dll)
fi

source "$top/scripts/win/sim-process.sh"
sim_stop_on_exit "$prefix" "$wine_arch"
sim_start "$sim" "$work" --status-interval-ms 0 --quiet
port="$(sim_port command_port)"
arguments+=(--control "$(sim_port control_port)")

timeout 600 bash "$top/scripts/win/wine-run.sh" --arch "$wine_arch" --prefix "$prefix" "$exe" "${arguments[@]}" kiv_sdk.dll 127.0.0.1 "$port" < /dev/null |
  tr -d '\r'
