#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the installed example host
# programs (C and C++) against the installed CMake package, with the system's
# compiler and with clang (whose default language is older than C++17), and
# against the pkg-config file, and runs them against a simulated device.
set -euo pipefail
build=$1 examples=$2 sim=$3
work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
# The recording layout header stands next to the API header and compiles as C.
printf '#include <kiv_recording.h>\n#include <kiv_sdk.h>\nint main(void) { return KIV_RECORDING_PAYLOAD_AT - 32; }\n' > "$work/layout.c"
cc -std=c11 -Wall -Werror -I"$work/prefix/include" -o "$work/layout" "$work/layout.c"
"$work/layout"
installed_examples=$work/prefix/share/doc/kiv_sdk/examples
for file in "$examples"/*.c "$examples"/*.cpp "$examples"/CMakeLists.txt; do
  cmp -s "$file" "$installed_examples/$(basename "$file")" || { echo "not installed: $file"; exit 1; }
done
cmake -S "$installed_examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
if command -v clang++ >/dev/null; then
  cmake -S "$installed_examples" -B "$work/example-clang" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$work/example-clang" >/dev/null
fi
# A C-only consumer links the same target: the C++ layer's language
# requirement does not touch it.
mkdir -p "$work/c_only"
cp "$examples/minimal_host.c" "$work/c_only/"
printf 'cmake_minimum_required(VERSION 3.16)\nproject(c_only LANGUAGES C)\nfind_package(kiv_sdk 2 REQUIRED)\nadd_executable(minimal_host minimal_host.c)\ntarget_link_libraries(minimal_host PRIVATE kiv_sdk::kiv_sdk)\n' \
  > "$work/c_only/CMakeLists.txt"
cmake -S "$work/c_only" -B "$work/c_only/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/c_only/build" >/dev/null

# pkg-config gives the same library to a plain compiler call.
pc_dir=$(dirname "$(find "$work/prefix" -name kiv_sdk.pc | head -n1)")
lib_dir=$(dirname "$pc_dir")
cc -std=c11 -o "$work/minimal_host_pc" "$examples/minimal_host.c" $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kiv_sdk)
c++ -std=c++17 -Wall -Wextra -Werror -pthread -o "$work/cpp_host_pc" "$examples/cpp_host.cpp" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kiv_sdk)
# With the run path docs/c-api.md gives pkg-config users, the program finds the
# library under a prefix outside the system's without LD_LIBRARY_PATH.
cc -std=c11 -o "$work/minimal_host_rpath" "$examples/minimal_host.c" $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kiv_sdk) \
  -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir kiv_sdk)"

"$sim" --quiet > "$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(sed -n 's/.*"command_port":\([0-9]*\).*/\1/p' "$work/sim.out" | head -n1)
[ -n "$port" ] || { echo "kiv-sim printed no ports"; exit 1; }

LD_LIBRARY_PATH="$lib_dir" "$work/example/minimal_host" 127.0.0.1 "$port" 1
LD_LIBRARY_PATH="$lib_dir" "$work/minimal_host_pc" 127.0.0.1 "$port" 0
LD_LIBRARY_PATH="$lib_dir" "$work/example/cpp_host" 127.0.0.1 "$port" 2
LD_LIBRARY_PATH="$lib_dir" "$work/cpp_host_pc" 127.0.0.1 "$port" 0
[ ! -d "$work/example-clang" ] || LD_LIBRARY_PATH="$lib_dir" "$work/example-clang/cpp_host" 127.0.0.1 "$port" 0
LD_LIBRARY_PATH="$lib_dir" "$work/c_only/build/minimal_host" 127.0.0.1 "$port" 0
"$work/minimal_host_rpath" 127.0.0.1 "$port" 0
echo "example ok"
