#!/usr/bin/env bash
# Runs a Windows console program under Wine in a prefix of its own:
#
#   scripts/win/wine-run.sh [--arch win32|win64] --prefix DIR PROGRAM.exe [ARGS...]
#   scripts/win/wine-run.sh [--arch win32|win64] --prefix DIR --stop   (ends that prefix's wineserver)
#
# The prefix is created on first use (of the width --arch names, 32-bit by
# default; no display needed, no Mono or Gecko install prompts) under a lock,
# so parallel runs (ctest -j, test discovery of several suites) share one
# initialisation. Also serves as
# CMAKE_CROSSCOMPILING_EMULATOR of the Windows build.
set -euo pipefail

prefix=""
stop=0
arch=win32
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --arch) arch="$2"; shift 2 ;;
    --stop) stop=1; shift ;;
    *) break ;;
  esac
done
if [ -z "$prefix" ]; then
  prefix="${WINEPREFIX:-}"
fi
if [ -z "$prefix" ]; then
  echo "wine-run.sh: no prefix (--prefix DIR or WINEPREFIX)" >&2
  exit 2
fi
mkdir -p "$(dirname "$prefix")"
prefix="$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")"

export WINEPREFIX="$prefix"
export WINEARCH="$arch"
# A prefix's width is fixed when it is made; each width has its own loader
# and server (Debian's wine wrapper would pick the 32-bit loader).
case "$arch" in
  win32) wine=/usr/lib/wine/wine; export WINESERVER=/usr/lib/wine/wineserver32 ;;
  win64) wine=/usr/lib/wine/wine64; export WINESERVER=/usr/lib/wine/wineserver64 ;;
  *) echo "wine-run.sh: --arch is win32 or win64, not $arch" >&2; exit 2 ;;
esac
[ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver)"
if [ ! -x "$wine" ]; then
  echo "wine-run.sh: no $wine (install the $arch Wine: wine32 or wine64)" >&2
  exit 2
fi
export WINELOADER="$wine"
export WINEDEBUG="${KIV_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# A console program needs no display; keep Wine from looking for one.
unset DISPLAY WAYLAND_DISPLAY

if [ "$stop" = 1 ]; then
  if [ -d "$prefix" ]; then
    "$WINESERVER" -k 2> /dev/null || true
    "$WINESERVER" -w 2> /dev/null || true
  fi
  exit 0
fi

if [ $# -eq 0 ]; then
  echo "usage: wine-run.sh --prefix DIR PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

if [ ! -f "$prefix/.kiv-ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.kiv-ready" ]; then
      "$wine" wineboot -i > /dev/null 2>&1 < /dev/null 9>&- || true
      "$WINESERVER" -w 2> /dev/null || true
      if [ ! -f "$prefix/system.reg" ]; then
        echo "wine-run.sh: could not create the Wine prefix $prefix" >&2
        exit 1
      fi
      touch "$prefix/.kiv-ready"
    fi
  ) 9> "$prefix.lock"
fi

# Wine's server and its services (services.exe, winedevice.exe, ...) start
# with the first program of a prefix and keep that program's stderr open for as
# long as they run. While programs run one after another the server ends with
# each of them; while they run side by side (ctest -j) it stays up, and a
# caller waiting for a program's output to end (ctest does) waits for the
# server instead, until the test times out. So they are started here, once,
# writing nowhere, and the server stays up for a minute after the last program.
services_up() {
  local pid
  for pid in $(pgrep -f 'system32.services\.exe' 2> /dev/null); do
    tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null | grep -qxF "WINEPREFIX=$prefix" && return 0
  done
  return 1
}
if ! services_up; then
  (
    flock 9
    if ! services_up; then
      # Without the lock's descriptor, which they would otherwise hold on to.
      "$WINESERVER" -p60 < /dev/null > /dev/null 2>&1 9>&- || true
      "$wine" cmd /c exit < /dev/null > /dev/null 2>&1 9>&- || true
    fi
  ) 9> "$prefix.lock"
fi

exec "$wine" "$@"
