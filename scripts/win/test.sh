#!/usr/bin/env bash
# The Windows part of the test command, from a fresh Debian 12 machine, for
# 32-bit (i686) and 64-bit (x86_64) Windows:
#
#   1. installs mingw-w64, Wine and the source tools (as root; skipped when present);
#   2. cross-builds cJSON, libcurl and GoogleTest per width into
#      build-win/deps and build-win/deps64 (cached);
#   3. builds kiv_sdk.dll, its package, the host tests and the unit suites in
#      build-win/dll and build-win/dll64; the build itself checks the DLL's
#      exports and imports;
#   4. then, the two widths side by side, each in Wine prefixes of its own
#      width: the host tests against kiv-sim running natively, the package
#      checks (a find_package consumer, an MSVC-style host linked with
#      lld-link), and the unit suites that need no simulator (ctest).
#
#   scripts/win/test.sh [--sim PATH/kiv-sim] [--suites "a;b"] [--no-unit-suites] [--width 32|64|both]
#
# kiv-sim: --sim, else $KIV_SIM, else built natively in build-win/native.
# The suites default to every folder under tests/ except support, win32, fuzz and
# the simulator's own tests. The Windows build has no kiv-sim target, so the
# suites leave out their cases that start the simulator.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
usage_line="scripts/win/test.sh [--sim PATH/kiv-sim] [--suites \"a;b\"] [--no-unit-suites] [--width 32|64|both]"
root="${KIV_WIN_BUILD:-$top/build-win}"

sim="${KIV_SIM:-}"
suites=""
suites_given=0
unit_suites=1
width=both
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=$(option_value "$@"); shift 2 ;;
    --suites) suites=$(option_value "$@"); suites_given=1; shift 2 ;;
    --no-unit-suites) unit_suites=0; shift ;;
    --width) width=$(option_value "$@"); shift 2 ;;
    *) unknown_argument "$1" ;;
  esac
done
case "$width" in
  32) machines=(i686) ;;
  64) machines=(x86_64) ;;
  both) machines=(i686 x86_64) ;;
  *) usage ;;
esac

# Per machine: the dependency prefix and the build directory.
deps_dir() { if [ "$1" = i686 ]; then echo "$root/deps"; else echo "$root/deps64"; fi; }
build_dir() { if [ "$1" = i686 ]; then echo "$root/dll"; else echo "$root/dll64"; fi; }

echo "== Windows: packages"
if [ "$(id -u)" = 0 ]; then
  bash "$top/scripts/win/install-packages.sh"
else
  for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine cmake clang lld-link llvm-dlltool; do
    command -v "$tool" > /dev/null || { echo "missing $tool: run scripts/win/install-packages.sh as root" >&2; exit 1; }
  done
  [ -x /usr/lib/wine/wine64 ] || { echo "missing 64-bit Wine: run scripts/win/install-packages.sh as root" >&2; exit 1; }
fi

echo "== Windows: dependencies (cJSON, libcurl, GoogleTest) for ${machines[*]}"
for machine in "${machines[@]}"; do
  bash "$top/scripts/win/build-deps.sh" --arch "$machine" "$(deps_dir "$machine")"
done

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

tests_option=(-DKIV_BUILD_TESTS=OFF)
if [ -n "$suites" ]; then
  tests_option=(-DKIV_BUILD_TESTS=ON "-DKIV_TEST_SUITES=$suites")
fi
for machine in "${machines[@]}"; do
  echo "== Windows ($machine): kiv_sdk.dll, its package, host tests${suites:+, unit suites ($suites)}"
  build="$(build_dir "$machine")"
  wine_arch=win32
  [ "$machine" = x86_64 ] && wine_arch=win64
  # Test discovery already runs the suites under Wine: start from a fresh prefix.
  bash "$top/scripts/win/wine-run.sh" --arch "$wine_arch" --prefix "$build/wine-prefix" --stop
  rm -rf "$build/wine-prefix" "$build/wine-prefix.lock"
  cmake -S "$top" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-$machine-mingw.cmake" \
    -DKIV_WIN_DEPS="$(deps_dir "$machine")" \
    -DKIV_BUILD_SIM=OFF -DKIV_BUILD_TOOLS=OFF -DKIV_BUILD_BENCH=OFF \
    "${tests_option[@]}" > /dev/null
  cmake --build "$build" -j "$cores"
done

if [ -z "$sim" ]; then
  echo "== Windows: kiv-sim for the build machine"
  cmake -S "$top" -B "$root/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_TOOLS=OFF -DKIV_BUILD_BENCH=OFF -DKIV_BUILD_SIM=ON > /dev/null
  cmake --build "$root/native" -j "$cores" --target kiv-sim
  sim="$root/native/tools/sim/kiv-sim"
fi
sim="$(cd "$(dirname "$sim")" && pwd)/$(basename "$sim")"

# Everything one width runs under Wine; its output goes to one log.
run_width() {
  local machine="$1" build wine_arch status=0
  build="$(build_dir "$machine")"
  wine_arch=win32
  [ "$machine" = x86_64 ] && wine_arch=win64
  echo "== Windows ($machine): host tests under Wine"
  bash "$top/scripts/win/run-host-test.sh" --sim "$sim" --build "$build" || status=1
  echo "== Windows ($machine): package checks"
  bash "$top/scripts/win/check-package.sh" --package "$build/package" --sim "$sim" --work "$build/package-check" ||
    status=1
  if [ -n "$suites" ]; then
    echo "== Windows ($machine): unit suites under Wine"
    # The prefix's server, started by the build's test discovery, has been
    # idle for about as long as it stays up: end it, so that the suites
    # start it afresh instead of catching it on its way out.
    bash "$top/scripts/win/wine-run.sh" --arch "$wine_arch" --prefix "$build/wine-prefix" --stop
    ctest --test-dir "$build" -j "$ctest_jobs" --output-on-failure || status=1
    bash "$top/scripts/win/wine-run.sh" --arch "$wine_arch" --prefix "$build/wine-prefix" --stop
  fi
  [ "$status" -eq 0 ] && echo "== Windows ($machine): passed" || echo "== Windows ($machine): FAILED"
  return "$status"
}

# The widths run side by side: most of their time is Wine and the device's
# pace, not the processor. Between them they keep the ctest jobs of one.
ctest_jobs=$(((cores * 2 + ${#machines[@]} - 1) / ${#machines[@]}))
pids=()
for machine in "${machines[@]}"; do
  run_width "$machine" > "$root/test-$machine.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!machines[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$root/test-${machines[$i]}.log"
done

if [ "$status" -ne 0 ]; then
  echo "Windows tests failed" >&2
fi
exit "$status"
