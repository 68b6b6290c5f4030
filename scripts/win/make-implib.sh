#!/usr/bin/env bash
# Writes the import libraries of kiv_sdk.dll for hosts that link against it,
# from the objects of the library, beside OUTPUT.dll.a:
#   OUTPUT.dll.a  for mingw-w64 (GNU ld, made by the target's dlltool);
#   kiv_sdk.def   the export list both are made from;
#   kiv_sdk.lib   MSVC-style, for link.exe, lld-link and clang-cl (made by
#                 LLVM's dlltool).
# On 32-bit x86 a host compiled against include/kiv_sdk.h calls the stdcall
# symbols (_net_kiv_login@112 and so on), which the linker's own import
# library lacks; the .def lists each decorated name and both libraries map it
# to the plain name the DLL exports. On x86_64 the names are plain already.
#
#   scripts/win/make-implib.sh [--machine i686|x86_64] OUTPUT.dll.a OBJECT_OR_ARCHIVE...
#
# The machine defaults to i686. DLLTOOL (the target's dlltool), NM and
# LLVM_DLLTOOL may name the tools.
set -euo pipefail
machine=i686
if [ "${1:-}" = --machine ]; then
  machine="${2:-}"
  shift 2
fi
case "$machine" in
  i686) llvm_machine=i386 symbol_re='^_net_kiv_[a-z0-9_]+@[0-9]+$' ;;
  x86_64) llvm_machine=i386:x86-64 symbol_re='^net_kiv_[a-z0-9_]+$' ;;
  *) echo "make-implib.sh: --machine is i686 or x86_64" >&2; exit 2 ;;
esac
nm="${NM:-$machine-w64-mingw32-nm}"
dlltool="${DLLTOOL:-$machine-w64-mingw32-dlltool}"
llvm_dlltool="${LLVM_DLLTOOL:-llvm-dlltool}"
[ $# -ge 2 ] || { echo "usage: $0 [--machine i686|x86_64] OUTPUT.dll.a OBJECT_OR_ARCHIVE..." >&2; exit 2; }
out="$1"
shift
dir="$(dirname "$out")"
def="$dir/kiv_sdk.def"
{
  echo "LIBRARY kiv_sdk.dll"
  echo "EXPORTS"
  "$nm" -g --defined-only "$@" 2> /dev/null |
    awk -v re="$symbol_re" '$2 == "T" && $3 ~ re { sub(/^_/, "", $3); print "    " $3 }' |
    LC_ALL=C sort -u
} > "$def.tmp"
count="$(grep -c '^    net_kiv_' "$def.tmp" || true)"
if [ "$count" -ne 27 ]; then
  echo "make-implib.sh: found $count $machine exports instead of 27" >&2
  exit 1
fi
mv "$def.tmp" "$def"
"$dlltool" --kill-at --def "$def" --dllname kiv_sdk.dll --output-lib "$out.tmp"
mv "$out.tmp" "$out"
"$llvm_dlltool" -m "$llvm_machine" -k -d "$def" -D kiv_sdk.dll -l "$dir/kiv_sdk.lib.tmp"
mv "$dir/kiv_sdk.lib.tmp" "$dir/kiv_sdk.lib"
