#!/usr/bin/env bash
# Builds the library of an earlier revision, for the benchmarks that set this
# build next to it in one run:
#
#   scripts/bench/build-baseline.sh [--windows] [REVISION] [DIRECTORY]
#   build-bench/bench/kiv_notify_bench --baseline DIRECTORY/build/src/libkiv_sdk.so
#   scripts/win/bench.sh ... --baseline DIRECTORY/win/src/kiv_sdk.dll
#
# REVISION defaults to the last commit before the notification channel waited
# on its socket; DIRECTORY to build-baseline/ in the repository. --windows
# also cross-builds kiv_sdk.dll, with the dependencies in build-win/deps.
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
fi
