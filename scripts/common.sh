# Shared by the scripts; sourced, not run. Every script finds the tree and
# reads its arguments through these, wherever under scripts/ it lives.
#
#   top                          the repository's top folder
#   cores, jobs                  build jobs, and test jobs for ctest
#                                (KIV_CORES replaces the core count on a shared machine)
#   configure_and_build DIR [cmake options...]
#   usage                        prints "usage: $usage_line" and exits 2
#   unknown_argument ARG         says so, then usage
#   option_value OPTION [VALUE]  prints VALUE; usage when OPTION came last
#
# A script that reads arguments sets usage_line, its synopsis.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=${KIV_CORES:-$(nproc 2>/dev/null || echo 2)}
# Most slow tests sleep on 3 s windows rather than compute, so run several per core.
jobs=$(( cores * 3 )); [ $jobs -lt 8 ] && jobs=8; [ $jobs -gt 48 ] && jobs=48
usage_line=${usage_line:-"$(basename "$0")"}

configure_and_build() {
  local dir=$1; shift
  cmake -S "$top" -B "$top/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$top/$dir" -j "$cores"
}

usage() {
  echo "usage: $usage_line" >&2
  exit 2
}

unknown_argument() {
  echo "$(basename "$0"): unknown argument $1" >&2
  usage
}

# Used as value=$(option_value "$@"): under set -e a missing value ends the
# script with the usage rather than with an unbound $2.
option_value() {
  if [ $# -lt 2 ]; then
    echo "$(basename "$0"): $1 needs a value" >&2
    usage
  fi
  printf '%s' "$2"
}
