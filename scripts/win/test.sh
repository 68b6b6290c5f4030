#!/usr/bin/env bash
# The Windows part of the test command, from a fresh Debian 12 machine:
#
#   1. installs mingw-w64, Wine and the source tools (as root; skipped when present);
#   2. cross-builds cJSON, libcurl and GoogleTest into build-win/deps (cached);
#   3. builds kiv_sdk.dll, the host test and the unit suites in build-win/dll;
#      the build itself checks the DLL's exports and imports;
#   4. runs the host test under Wine against kiv-sim running natively;
#   5. runs the unit suites that need no simulator under Wine (ctest).
#
#   scripts/win/test.sh [--sim PATH/kiv-sim] [--suites "a;b"] [--no-unit-suites]
#
# kiv-sim: --sim, else $KIV_SIM, else built natively in build-win/native.
# The suites default to every folder under tests/ except support, win32, fuzz and
# the simulator's own tests. The Windows build has no kiv-sim target, so the
# suites leave out their cases that start the simulator.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
usage_line="scripts/win/test.sh [--sim PATH/kiv-sim] [--suites \"a;b\"] [--no-unit-suites]"
root="${KIV_WIN_BUILD:-$top/build-win}"

sim="${KIV_SIM:-}"
suites=""
suites_given=0
unit_suites=1
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=$(option_value "$@"); shift 2 ;;
    --suites) suites=$(option_value "$@"); suites_given=1; shift 2 ;;
    --no-unit-suites) unit_suites=0; shift ;;
    *) unknown_argument "$1" ;;
  esac
done

echo "== Windows: packages"
if [ "$(id -u)" = 0 ]; then
  bash "$top/scripts/win/install-packages.sh"
else
  for tool in i686-w64-mingw32-g++-posix wine cmake; do
    command -v "$tool" > /dev/null || { echo "missing $tool: run scripts/win/install-packages.sh as root" >&2; exit 1; }
  done
fi

echo "== Windows: dependencies (cJSON, libcurl, GoogleTest)"
bash "$top/scripts/win/build-deps.sh" "$root/deps"

if [ "$unit_suites" = 1 ] && [ "$suites_given" = 0 ]; then
  list=()
  for dir in "$top"/tests/*/; do
    name="$(basename "$dir")"
    [ -f "$dir/CMakeLists.txt" ] || continue
    case "$name" in support | win32 | sim | fuzz) continue ;; esac
    list+=("$name")
  done
  suites="$(IFS=';'; echo "${list[*]}")"
fi
[ "$unit_suites" = 1 ] || suites=""

echo "== Windows: kiv_sdk.dll, host test${suites:+, unit suites ($suites)}"
build="$root/dll"
tests_option=(-DKIV_BUILD_TESTS=OFF)
if [ -n "$suites" ]; then
  tests_option=(-DKIV_BUILD_TESTS=ON "-DKIV_TEST_SUITES=$suites")
fi
# Test discovery already runs the suites under Wine: start from a fresh prefix.
bash "$top/scripts/win/wine-run.sh" --prefix "$build/wine-prefix" --stop
rm -rf "$build/wine-prefix" "$build/wine-prefix.lock"
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i686-mingw.cmake" \
  -DKIV_WIN_DEPS="$root/deps" \
  -DKIV_BUILD_SIM=OFF -DKIV_BUILD_TOOLS=OFF -DKIV_BUILD_BENCH=OFF \
  "${tests_option[@]}" > /dev/null
cmake --build "$build" -j "$cores"

if [ -z "$sim" ]; then
  echo "== Windows: kiv-sim for the build machine"
  cmake -S "$top" -B "$root/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_TOOLS=OFF -DKIV_BUILD_BENCH=OFF -DKIV_BUILD_SIM=ON > /dev/null
  cmake --build "$root/native" -j "$cores" --target kiv-sim
  sim="$root/native/tools/sim/kiv-sim"
fi

status=0
echo "== Windows: host test under Wine"
bash "$top/scripts/win/run-host-test.sh" --sim "$sim" --build "$build" || status=1

if [ -n "$suites" ]; then
  echo "== Windows: unit suites under Wine"
  ctest --test-dir "$build" -j "$((cores * 2))" --output-on-failure || status=1
  bash "$top/scripts/win/wine-run.sh" --prefix "$build/wine-prefix" --stop
fi

if [ "$status" -ne 0 ]; then
  echo "Windows tests failed" >&2
fi
exit "$status"
