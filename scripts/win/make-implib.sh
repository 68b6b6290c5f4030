#!/usr/bin/env bash
# Writes the import library of kiv_sdk.dll for hosts that link against it
# with mingw-w64. The linker's own import library names the exports without
# their stdcall decoration, which a host compiled against include/kiv_sdk.h
# cannot resolve (it calls _net_kiv_login@112). This one maps each decorated
# symbol to the plain name the DLL exports.
#
#   scripts/win/make-implib.sh OUTPUT.dll.a OBJECT_OR_ARCHIVE...
set -euo pipefail
nm="${NM:-i686-w64-mingw32-nm}"
dlltool="${DLLTOOL:-i686-w64-mingw32-dlltool}"
[ $# -ge 2 ] || { echo "usage: $0 OUTPUT.dll.a OBJECT_OR_ARCHIVE..." >&2; exit 2; }
out="$1"
shift
def="$out.def"
{
  echo "LIBRARY kiv_sdk.dll"
  echo "EXPORTS"
  "$nm" -g --defined-only "$@" 2> /dev/null |
    awk '$2 == "T" && $3 ~ /^_net_kiv_[a-z0-9_]+@[0-9]+$/ { sub(/^_/, "", $3); print "    " $3 }' |
    LC_ALL=C sort -u
} > "$def"
count="$(grep -c '^    net_kiv_' "$def" || true)"
if [ "$count" -ne 27 ]; then
  echo "make-implib.sh: found $count stdcall exports instead of 27" >&2
  exit 1
fi
"$dlltool" --kill-at --def "$def" --dllname kiv_sdk.dll --output-lib "$out.tmp"
mv "$out.tmp" "$out"
