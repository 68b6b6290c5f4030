#!/usr/bin/env bash
# Builds libkiv_sdk.so from an earlier revision, for the benchmarks that set
# this build next to it in one run:
#
#   bench/build-baseline.sh [REVISION] [DIRECTORY]
#   build-bench/bench/kiv_notify_bench --baseline DIRECTORY/build/src/libkiv_sdk.so
#
# REVISION defaults to the last commit before the notification channel waited
# on its socket; DIRECTORY to build-baseline/ in the repository.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revision="${1:-5b66617}"
directory="${2:-$repo/build-baseline}"
rm -rf "$directory/src"
mkdir -p "$directory/src"
git -C "$repo" archive "$revision" | tar -x -C "$directory/src"
cmake -S "$directory/src" -B "$directory/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_SIM=OFF -DKIV_BUILD_TOOLS=OFF -DKIV_BUILD_BENCH=OFF > /dev/null
cmake --build "$directory/build" --target kiv_sdk
echo "$directory/build/src/libkiv_sdk.so"
