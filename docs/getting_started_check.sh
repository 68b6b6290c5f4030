#!/usr/bin/env bash
# Runs a getting-started program against kiv-sim and checks what the guide
# says it prints: the setting, the lens, 100 decoded poses, the logout, exit
# 0. Then, with kiv-sim stopped, the same program at the port nobody serves
# any more must say so and exit 2.
#   getting_started_check.sh KIV_SIM PROGRAM [ARG...]    (the program gets IP PORT appended)
set -euo pipefail
sim=$1
shift
work=$(mktemp -d)
sim_pid=
cleanup() { [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

"$sim" --quiet > "$work/sim.out" &
sim_pid=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's/.*"command_port":\([0-9]*\).*/\1/p' "$work/sim.out" | head -n1)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "kiv-sim printed no ports"; cat "$work/sim.out"; exit 1; }

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
status=0
"$@" 127.0.0.1 "$port" > "$work/out" 2> "$work/err" || status=$?
[ "$status" = 0 ] || fail "exit $status against kiv-sim"
grep -q '^smart: grey [0-9-]* imu [0-9-]* tof [0-9-]*$' "$work/out" || fail "no smart line"
grep -q '^lens 0: focal length ' "$work/out" || fail "no lens line"
poses=$(grep -cE '^pose [0-9]+: t=[0-9.]+ position( -?[0-9.]+){3} orientation( -?[0-9.]+){4} state [A-Za-z0-9]+$' "$work/out" || true)
[ "$poses" = 100 ] || fail "$poses decoded pose lines, not 100"
grep -q '^pose 100: ' "$work/out" || fail "the poses are not numbered 1 to 100"
[ "$(tail -n1 "$work/out")" = "logged out" ] || fail "the last line is not the logout"
echo "against kiv-sim: $poses poses, exit 0"

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
status=0
"$@" 127.0.0.1 "$port" > "$work/out" 2> "$work/err" || status=$?
[ "$status" = 2 ] || fail "exit $status with no device at port $port, not 2"
[ -s "$work/err" ] || fail "nothing said about the missing device"
! grep -q '^pose ' "$work/out" || fail "poses without a device"
echo "no device at port $port: exit 2, $(head -n1 "$work/err")"
