#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the example host programs
# (C and C++) against the installed CMake package and pkg-config file, and
# runs them against a simulated device.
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
cmake -S "$examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null

# pkg-config gives the same library to a plain compiler call.
pc_dir=$(dirname "$(find "$work/prefix" -name kiv_sdk.pc | head -n1)")
lib_dir=$(dirname "$pc_dir")
cc -std=c11 -o "$work/minimal_host_pc" "$examples/minimal_host.c" $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kiv_sdk)
c++ -std=c++17 -Wall -Wextra -Werror -pthread -o "$work/cpp_host_pc" "$examples/cpp_host.cpp" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kiv_sdk)

"$sim" --quiet > "$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(sed -n 's/.*"command_port":\([0-9]*\).*/\1/p' "$work/sim.out" | head -n1)
[ -n "$port" ] || { echo "kiv-sim printed no ports"; exit 1; }

LD_LIBRARY_PATH="$lib_dir" "$work/example/minimal_host" 127.0.0.1 "$port" 1
LD_LIBRARY_PATH="$lib_dir" "$work/minimal_host_pc" 127.0.0.1 "$port" 0
LD_LIBRARY_PATH="$lib_dir" "$work/example/cpp_host" 127.0.0.1 "$port" 2
LD_LIBRARY_PATH="$lib_dir" "$work/cpp_host_pc" 127.0.0.1 "$port" 0
echo "example ok"
