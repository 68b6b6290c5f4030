# Shared by the entry scripts; sourced, not run.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=$(nproc 2>/dev/null || echo 2)
# Most slow tests sleep on 3 s windows rather than compute, so run several per core.
jobs=$(( cores * 3 )); [ $jobs -lt 8 ] && jobs=8; [ $jobs -gt 48 ] && jobs=48

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1; shift
  cmake -S "$top" -B "$top/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$top/$dir" -j "$cores"
}
