#!/usr/bin/env bash
# Builds the library of an earlier revision, for the benchmarks that set this
# build next to it in one run:
#
#   scripts/bench/build-baseline.sh [--windows] [REVISION] [DIRECTORY]
#   build-bench/bench/kiv_notify_bench --baseline DIRECTORY/build/src/libkiv_sdk.so
#   scripts/win/bench.sh ... --baseline DIRECTORY/win/src/kiv_sdk.dll      (32-bit)
#   scripts/win/bench.sh ... --baseline DIRECTORY/win64/src/kiv_sdk.dll    (64-bit)
#
# REVISION defaults to the last commit before the notification channel waited
# on its socket; DIRECTORY to build-baseline/ in the repository. --windows
# also cross-builds kiv_sdk.dll for both widths, with the dependencies in
# build-win/deps and build-win/deps64. Revisions older than the 64-bit build
# have no x86_64 toolchain file: this tree's is used, and their
# import-library step, which knew 32-bit symbols only, may fail once the DLL
# is linked; the benchmark loads the DLL alone, so that DLL is kept.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  shift
fi
revision="${1:-5b66617}"
directory="${2:-$top/build-baseline}"
rm -rf "$directory/src"
mkdir -p "$directory/src"
git -C "$top" archive "$revision" | tar -x -C "$directory/src"
options=(-DKIV_BUILD_TESTS=OFF -DKIV_BUILD_SIM=OFF -DKIV_BUILD_TOOLS=OFF -DKIV_BUILD_BENCH=OFF)
cmake -S "$directory/src" -B "$directory/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" > /dev/null
cmake --build "$directory/build" --target kiv_sdk
echo "$directory/build/src/libkiv_sdk.so"
if [ "$windows" = 1 ]; then
  cmake -S "$directory/src" -B "$directory/win" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$directory/src/cmake/toolchain-i686-mingw.cmake" \
    -DKIV_WIN_DEPS="$top/build-win/deps" "${options[@]}" > /dev/null
  cmake --build "$directory/win" --target kiv_sdk
  echo "$directory/win/src/kiv_sdk.dll"
  toolchain64="$directory/src/cmake/toolchain-x86_64-mingw.cmake"
  [ -f "$toolchain64" ] || toolchain64="$top/cmake/toolchain-x86_64-mingw.cmake"
  cmake -S "$directory/src" -B "$directory/win64" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain64" \
    -DKIV_WIN_DEPS="$top/build-win/deps64" "${options[@]}" > /dev/null
  rm -f "$directory/win64/src/kiv_sdk.dll"
  if ! cmake --build "$directory/win64" --target kiv_sdk; then
    echo "note: the 64-bit build of $revision stopped after its link step" >&2
  fi
  source "$top/scripts/win/pe-machine.sh"
  if [ "$(pe_machine "$directory/win64/src/kiv_sdk.dll" 2> /dev/null || true)" != x86_64 ]; then
    echo "no 64-bit kiv_sdk.dll of $revision" >&2
    exit 1
  fi
  echo "$directory/win64/src/kiv_sdk.dll"
fi
