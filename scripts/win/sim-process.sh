# Sourced by the Windows scripts that run a host under Wine against kiv-sim
# running natively on 127.0.0.1: starting kiv-sim on free ports, reading the
# ports from the JSON line it prints first, and stopping it and the Wine
# prefix's wineserver on exit. The sourcing script has sourced common.sh.
#
#   sim_start SIM WORK_DIR [OPTION]...   starts SIM with its output in WORK_DIR;
#                                        sets sim_pid and sim_line
#   sim_port NAME                        prints the port NAME of sim_line
#   sim_stop_on_exit PREFIX [ARCH]       stops kiv-sim and PREFIX's wineserver (of ARCH,
#                                        win32 or win64; default win32) on exit

sim_pid=""
sim_line=""
sim_wine_prefix=""
sim_wine_arch=win32

sim_cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2> /dev/null || true
    wait "$sim_pid" 2> /dev/null || true
  fi
  if [ -n "$sim_wine_prefix" ]; then
    bash "$top/scripts/win/wine-run.sh" --arch "$sim_wine_arch" --prefix "$sim_wine_prefix" --stop || true
  fi
}

sim_stop_on_exit() {
  sim_wine_prefix="$1"
  sim_wine_arch="${2:-win32}"
  trap sim_cleanup EXIT
}

sim_start() {
  local sim="$1" work="$2"
  shift 2
  "$sim" --bind 127.0.0.1 --command-port 0 --notification-port 0 --control-port 0 "$@" \
    > "$work/sim.out" 2> "$work/sim.log" < /dev/null &
  sim_pid=$!
  local _
  for _ in $(seq 1 100); do
    sim_line="$(head -n 1 "$work/sim.out" 2> /dev/null || true)"
    [ -n "$sim_line" ] && break
    if ! kill -0 "$sim_pid" 2> /dev/null; then
      echo "kiv-sim ended before it listened:" >&2
      cat "$work/sim.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [ -z "$(sim_port command_port)" ]; then
    echo "no command port in kiv-sim's first line: $sim_line" >&2
    exit 1
  fi
}

sim_port() {
  printf '%s\n' "$sim_line" | grep -o "\"$1\" *: *[0-9]*" | head -n 1 | grep -o '[0-9]*$' || true
}
