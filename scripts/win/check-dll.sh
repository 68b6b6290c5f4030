#!/usr/bin/env bash
# Checks the boundary of a built kiv_sdk.dll:
#  - its export table holds exactly the 27 net_kiv_ names, undecorated, and
#    nothing else;
#  - it imports from Windows system DLLs only (no toolchain runtime, no
#    cJSON or libcurl DLL);
#  - the export list src/kiv_sdk.def names the same 27 functions;
#  - with --objects, the symbols the library defines are the interface's:
#    on 32-bit x86 stdcall with its argument bytes (name@bytes; the login
#    record travels by value, so net_kiv_login takes 112); on x86_64, which
#    has one calling convention, the 27 plain names.
#
# The width comes from the DLL's own header; objdump and nm default to the
# mingw-w64 tools of that width.
#   scripts/win/check-dll.sh [--def FILE] [--objects ARCHIVE_OR_OBJECT]... DLL
#
# Exit status 0 when every check passes, 1 otherwise (each difference is
# printed).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
usage_line="scripts/win/check-dll.sh [--def FILE] [--objects FILE]... DLL"

def="$top/src/kiv_sdk.def"
objects=()
dll=""
while [ $# -gt 0 ]; do
  case "$1" in
    --def) def=$(option_value "$@"); shift 2 ;;
    --objects) objects+=("$(option_value "$@")"); shift 2 ;;
    -*) unknown_argument "$1" ;;
    *) dll="$1"; shift ;;
  esac
done
[ -n "$dll" ] && [ -f "$dll" ] || usage

source "$top/scripts/win/pe-machine.sh"
machine="$(pe_machine "$dll")" || { echo "FAIL: $dll is neither an i686 nor an x86_64 PE file"; exit 1; }
objdump="${OBJDUMP:-$machine-w64-mingw32-objdump}"
nm="${NM:-$machine-w64-mingw32-nm}"
echo "ok: $(basename "$dll") is a $machine DLL"

# The interface: every export with its argument bytes.
expected_table="\
net_kiv_sdk_init 0
net_kiv_sdk_exit 0
net_kiv_sdk_version 0
net_kiv_login 112
net_kiv_logout 4
net_kiv_get_cfg_network 8
net_kiv_set_cfg_network 8
net_kiv_get_cfg_smart 8
net_kiv_set_cfg_smart 8
net_kiv_get_cfg_osd 8
net_kiv_set_cfg_osd 8
net_kiv_get_cfg_lens 12
net_kiv_get_cfg_imu_inter 8
net_kiv_get_cfg_cam2imu 8
net_kiv_get_cfg_imu2cam 8
net_kiv_get_cfg_tof2imu 8
net_kiv_get_cfg_imu2tof 8
net_kiv_relocation 8
net_kiv_add_key_frame 4
net_kiv_save_key_frame 4
net_kiv_algorithm_control 12
net_kiv_system_reboot 4
net_kiv_system_shutdown 4
net_kiv_get_cfg 16
net_kiv_set_cfg 16
net_kiv_stream_connect 12
net_kiv_stream_disconnect 4"

# Libraries that every Windows installation carries. Anything else (say
# libgcc_s_dw2-1.dll, libstdc++-6.dll, libwinpthread-1.dll, libcurl*.dll)
# would have to be shipped beside the DLL.
system_dlls_re='^(kernel32|ws2_32|msvcrt|advapi32|bcrypt|crypt32|winmm|user32|ntdll|iphlpapi|secur32|normaliz|shell32|ole32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Prints the lines only in $1 as missing and those only in $2 as extra.
show_difference() {
  diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") | sed -n -e 's/^< /  missing: /p' -e 's/^> /  extra:   /p' || true
}

expected_names="$(printf '%s\n' "$expected_table" | cut -d' ' -f1 | LC_ALL=C sort)"
dump="$("$objdump" -p "$dll")"

# Export names: the lines "[   n] name" after "[Ordinal/Name Pointer] Table".
exports="$(printf '%s\n' "$dump" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
       on && /^[ \t]*\[ *[0-9]+\]/ { sub(/^[ \t]*\[ *[0-9]+\] */, ""); print; next }
       on { on = 0 }' | LC_ALL=C sort)"
if [ "$exports" != "$expected_names" ]; then
  fail "export table of $(basename "$dll") differs from the 27 names"
  show_difference "$expected_names" "$exports"
else
  echo "ok: exports are the 27 undecorated names"
fi

imports="$(printf '%s\n' "$dump" | sed -n -e 's/^[ \t]*DLL Name: *//p' | tr 'A-Z' 'a-z' | LC_ALL=C sort -u)"
bad_imports="$(printf '%s\n' "$imports" | grep -Ev "$system_dlls_re" | grep -v '^$' || true)"
if [ -n "$bad_imports" ]; then
  fail "$(basename "$dll") imports from non-system DLLs:"
  printf '  %s\n' $bad_imports
else
  echo "ok: imports only system DLLs ($(printf '%s ' $imports))"
fi

if [ -f "$def" ]; then
  def_names="$(awk 'toupper($1) == "EXPORTS" { on = 1; next }
                    on && $1 !~ /^;/ && NF { print $1 }' "$def" | LC_ALL=C sort)"
  if [ "$def_names" != "$expected_names" ]; then
    fail "$def does not list exactly the 27 names"
    show_difference "$expected_names" "$def_names"
  else
    echo "ok: $(basename "$def") lists the 27 names"
  fi
else
  fail "no export list $def"
fi

if [ ${#objects[@]} -gt 0 ]; then
  if [ "$machine" = i686 ]; then
    # i386 stdcall symbols: _name@bytes, defined in a text section.
    expected_symbols="$(printf '%s\n' "$expected_table" | awk '{ print $1 "@" $2 }' | LC_ALL=C sort)"
    symbols="$("$nm" -g --defined-only "${objects[@]}" 2> /dev/null |
      awk '$2 == "T" && $3 ~ /^_net_kiv_/ { sub(/^_/, "", $3); print $3 }' | LC_ALL=C sort -u)"
    what="stdcall with its argument bytes"
  else
    # x86_64: no leading underscore and no decoration (a name@bytes here
    # would mean a stdcall attribute that the header does not spell).
    expected_symbols="$expected_names"
    symbols="$("$nm" -g --defined-only "${objects[@]}" 2> /dev/null |
      awk '$2 == "T" && $3 ~ /^_?net_kiv_/ { print $3 }' | LC_ALL=C sort -u)"
    what="a plain undecorated symbol"
  fi
  if [ "$symbols" != "$expected_symbols" ]; then
    fail "symbols of the library differ from the interface ($machine)"
    show_difference "$expected_symbols" "$symbols"
  else
    echo "ok: every export is $what"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $dll"
  exit 1
fi
echo "all checks passed for $dll"
