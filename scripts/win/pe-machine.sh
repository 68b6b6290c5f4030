# Sourced: pe_machine FILE prints the machine of a PE file (DLL or EXE) as
# the mingw-w64 triplet's first word, i686 or x86_64, read from its COFF
# header; nothing (and status 1) for anything else.
pe_machine() {
  local file="$1" pe_offset signature machine
  pe_offset="$(od -An -t u4 -j 60 -N 4 "$file" 2> /dev/null | tr -d ' ')"
  [ -n "$pe_offset" ] || return 1
  signature="$(od -An -t x1 -j "$pe_offset" -N 4 "$file" | tr -d ' ')"
  [ "$signature" = 50450000 ] || return 1
  machine="$(od -An -t x2 -j "$((pe_offset + 4))" -N 2 "$file" | tr -d ' ')"
  case "$machine" in
    014c) echo i686 ;;
    8664) echo x86_64 ;;
    *) return 1 ;;
  esac
}
