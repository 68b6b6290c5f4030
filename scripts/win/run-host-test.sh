#!/usr/bin/env bash
# Runs the Windows host tests (tests/win32) under Wine: the host that loads
# kiv_sdk.dll at run time against kiv-sim running natively on 127.0.0.1, the
# host linked through the import library, and the C++ example host
# (examples/cpp_host.cpp, lambdas as handlers) against the same kiv-sim.
#
#   scripts/win/run-host-test.sh --sim PATH/kiv-sim --build WINDOWS_BUILD_DIR [--channel N]...
#
# Starts kiv-sim on free ports, reads the ports from the JSON line it prints,
# runs kiv_host_test.exe (with kiv_sdk.dll beside it) in a fresh Wine prefix
# under the build directory (of the programs' width: a 32-bit or a 64-bit
# build), stops kiv-sim and that prefix's wineserver, and
# exits non-zero unless the first two closed with "N passed, 0 failed" and
# the C++ host exited 0 after taking its 100 frames.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
usage_line="scripts/win/run-host-test.sh --sim PATH/kiv-sim --build WINDOWS_BUILD_DIR [--channel N]..."

sim=""
build=""
channels=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=$(option_value "$@"); shift 2 ;;
    --build) build=$(option_value "$@"); shift 2 ;;
    --channel) channels+=(--channel "$(option_value "$@")"); shift 2 ;;
    *) unknown_argument "$1" ;;
  esac
done
[ -n "$sim" ] && [ -n "$build" ] || usage
[ -x "$sim" ] || { echo "no kiv-sim at $sim" >&2; exit 2; }
build="$(cd "$build" && pwd)"
exe="$build/tests/win32/kiv_host_test.exe"
[ -f "$exe" ] || { echo "no host test at $exe (build the Windows tree first)" >&2; exit 2; }
[ -f "$build/tests/win32/kiv_sdk.dll" ] || { echo "no kiv_sdk.dll beside $exe" >&2; exit 2; }
# The Wine prefix takes the width of the programs (32-bit or 64-bit build).
source "$top/scripts/win/pe-machine.sh"
case "$(pe_machine "$exe")" in
  x86_64) wine_arch=win64 ;;
  *) wine_arch=win32 ;;
esac
if [ ${#channels[@]} -eq 0 ]; then
  # IMU samples (small payloads) and grey images (256000 bytes).
  channels=(--channel 1 --channel 2)
fi

work="$build/host-test"
prefix="$work/wine-prefix"
rm -rf "$work"
mkdir -p "$work"

source "$top/scripts/win/sim-process.sh"
sim_stop_on_exit "$prefix" "$wine_arch"
# A short reboot keeps the host test's reboot check quick.
sim_start "$sim" "$work" --reboot-ms 500
port="$(sim_port command_port)"
control_port="$(sim_port control_port)"
echo "kiv-sim: $sim_line"

# One command on kiv-sim's control port; prints the answer line.
sim_control() {
  local answer
  exec 3<> "/dev/tcp/127.0.0.1/$control_port"
  printf '%s\n' "$1" >&3
  IFS= read -r -t 10 answer <&3 || answer=""
  exec 3>&-
  printf '%s\n' "$answer"
}

set +e
# Windows console output ends its lines with CR LF; show and keep plain lines.
timeout 600 bash "$top/scripts/win/wine-run.sh" --arch "$wine_arch" --prefix "$prefix" "$exe" "${channels[@]}" 127.0.0.1 "$port" < /dev/null |
  tr -d '\r' | tee "$work/host-test.log"
rc=${PIPESTATUS[0]}
set -e

# Passed when the program exited 0 and closed with "N passed, 0 failed".
passed() {
  local summary
  summary="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$2" | tail -n 1 || true)"
  [ "$1" -eq 0 ] && printf '%s\n' "$summary" | grep -Eq '^[1-9][0-9]* passed, 0 failed$'
}

status=0
if ! passed "$rc" "$work/host-test.log"; then
  echo "Windows host test failed (exit $rc); kiv-sim's log: $work/sim.log" >&2
  status=1
fi

linked="$build/tests/win32/kiv_linked_host.exe"
if [ -f "$linked" ]; then
  set +e
  timeout 120 bash "$top/scripts/win/wine-run.sh" --arch "$wine_arch" --prefix "$prefix" "$linked" < /dev/null | tr -d '\r' | tee "$work/linked-host.log"
  rc=${PIPESTATUS[0]}
  set -e
  if ! passed "$rc" "$work/linked-host.log"; then
    echo "Windows host linked through the import library failed (exit $rc)" >&2
    status=1
  fi
fi

cpp_host="$build/tests/win32/kiv_cpp_host.exe"
if [ -f "$cpp_host" ]; then
  # The host test ends with a shutdown of the device: switch it on again.
  sim_control '{"cmd":"power_on"}' | grep -q '"ok": *true' || { echo "kiv-sim did not power on" >&2; status=1; }
  set +e
  timeout 120 bash "$top/scripts/win/wine-run.sh" --arch "$wine_arch" --prefix "$prefix" "$cpp_host" 127.0.0.1 "$port" 2 < /dev/null 2>&1 |
    tr -d '\r' | tee "$work/cpp-host.log"
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -ne 0 ] || ! grep -q '^100 frames taken' "$work/cpp-host.log"; then
    echo "Windows C++ host failed (exit $rc); kiv-sim's log: $work/sim.log" >&2
    status=1
  fi
fi

[ "$status" -eq 0 ] && echo "Windows host tests passed"
exit "$status"
