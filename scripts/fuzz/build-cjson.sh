#!/usr/bin/env bash
# Builds cJSON from Debian's source package (the same one the Windows
# dependencies come from, with Debian's patches applied) with clang and the
# fuzzing build's instrumentation: AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage. Installed as a static library with its pkg-config
# file into one prefix, which the fuzzing build finds through
# CMAKE_PREFIX_PATH in place of the system's uninstrumented libcjson.
#
#   scripts/fuzz/build-cjson.sh [PREFIX]      (default: <repo>/build-fuzz/deps)
#
# The source is unpacked into PREFIX/src once (or copied from the Windows
# dependencies' unpacked source when that is there); a stamp of this script
# and the compiler makes a repeated run cost nothing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
source "$top/scripts/apt.sh"

prefix="${1:-$top/build-fuzz/deps}"
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all"

recipe="$( { cat "${BASH_SOURCE[0]}"; clang --version | head -n 1; } | sha256sum | cut -d' ' -f1)"
stamp="$prefix/.kiv-cjson-stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ] && [ -f "$prefix/lib/libcjson.a" ]; then
  exit 0
fi

source_dir() {
  { find "$1" -mindepth 1 -maxdepth 1 -type d -name "cjson-*" 2> /dev/null || true; } | sort | tail -n 1
}

src="$(source_dir "$prefix/src")"
if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
  mkdir -p "$prefix/src"
  win_src="$(source_dir "$top/build-win/deps/src")"
  if [ -n "$win_src" ] && [ -f "$win_src/CMakeLists.txt" ]; then
    cp -a "$win_src" "$prefix/src/"
  else
    kiv_ensure_deb_src >&2
    (cd "$prefix/src" && apt-get -q -o APT::Sandbox::User=root source cjson) >&2
  fi
  src="$(source_dir "$prefix/src")"
fi
[ -f "$src/CMakeLists.txt" ] || { echo "no CMake build in the cjson source under $prefix/src" >&2; exit 1; }

rm -f "$stamp"
rm -rf "$prefix/build"
generator=(-G "Unix Makefiles")
command -v ninja > /dev/null && generator=(-G Ninja)
cmake -S "$src" -B "$prefix/build" "${generator[@]}" \
  -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DENABLE_CJSON_TEST=OFF \
  -DENABLE_CJSON_UTILS=OFF \
  -DENABLE_CUSTOM_COMPILER_FLAGS=OFF \
  -DENABLE_TARGET_EXPORT=OFF -Wno-deprecated > /dev/null
cmake --build "$prefix/build" -j "$(nproc 2> /dev/null || echo 2)" > /dev/null
cmake --install "$prefix/build" > /dev/null
echo "$recipe" > "$stamp"
echo "instrumented cJSON in $prefix"
