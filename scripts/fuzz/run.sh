#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer, cJSON instrumented the same way) in build-fuzz,
# then, for every target at once:
#   1. runs it over its seed corpus and every regression input (each must
#      pass: these are the inputs that once found a fault);
#   2. fuzzes it for a bounded time, starting from the seeds and what earlier
#      runs on this machine found (build-fuzz/corpus/TARGET).
# A crash leaves its input in build-fuzz/crashes/TARGET; copy it into
# tests/fuzz/regressions/TARGET once the fault is fixed.
#
#   scripts/fuzz/run.sh [--seconds N] [--only TARGET] [--no-fuzz]
#
# N defaults to 25 (KIV_FUZZ_SECONDS). Needs the packages of scripts/setup.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
usage_line="scripts/fuzz/run.sh [--seconds N] [--only TARGET] [--no-fuzz]"
seconds="${KIV_FUZZ_SECONDS:-25}"
only=""
fuzz=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$(option_value "$@"); shift 2 ;;
    --only) only=$(option_value "$@"); shift 2 ;;
    --no-fuzz) fuzz=0; shift ;;
    *) unknown_argument "$1" ;;
  esac
done

build="$top/build-fuzz"
bash "$top/scripts/fuzz/build-cjson.sh" "$build/deps"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_PREFIX_PATH="$build/deps" \
  -DKIV_SANITIZE=address,undefined,fuzzer-no-link -DKIV_FUZZ=ON \
  -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_SIM=OFF -DKIV_BUILD_TOOLS=OFF -DKIV_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" -j "$cores"

targets=()
for source in "$top"/tests/fuzz/*_fuzzer.cpp; do
  name="$(basename "$source" .cpp)"
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  targets+=("$name")
done

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp"
# The comma-decimal locale that json_number_fuzzer switches to.
export LOCPATH="$build/tests/fuzz/locales"
logs="$build/logs"
mkdir -p "$logs"

run_target() {
  local name="$1" binary="$build/tests/fuzz/$1"
  local seeds="$top/tests/fuzz/corpus/$name" regressions="$top/tests/fuzz/regressions/$name"
  local corpus="$build/corpus/$name" crashes="$build/crashes/$name"
  local options=(-max_len=8192 -timeout=20 -rss_limit_mb=2048)
  # The stream thread's target keeps one stream for the whole run: libFuzzer's
  # check after each input would stop the run to look at memory that is meant
  # to stay. LeakSanitizer still checks the whole process at its end.
  [ "$name" = stream_thread_fuzzer ] && options+=(-detect_leaks=0)
  mkdir -p "$corpus" "$crashes"
  rm -f "$logs/$name".*.log
  local inputs=()
  [ -d "$seeds" ] && inputs+=("$seeds")
  [ -d "$regressions" ] && inputs+=("$regressions")
  if [ ${#inputs[@]} -gt 0 ]; then
    "$binary" "${options[@]}" -runs=0 "${inputs[@]}" > "$logs/$name.inputs.log" 2>&1 || return 1
  fi
  [ "$fuzz" = 1 ] || return 0
  "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "${inputs[@]}" > "$logs/$name.fuzz.log" 2>&1
}

pids=()
for name in "${targets[@]}"; do
  run_target "$name" &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    runs="$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$logs/${targets[$i]}.fuzz.log" 2> /dev/null | grep -o '[0-9]*$' || true)"
    echo "fuzz: ${targets[$i]} passed${runs:+ ($runs runs)}"
  else
    failed+=("${targets[$i]}")
    echo "fuzz: ${targets[$i]} FAILED, see $logs/${targets[$i]}.*.log and $build/crashes/${targets[$i]}" >&2
    tail -n 40 "$logs/${targets[$i]}".*.log >&2 || true
  fi
done
[ ${#failed[@]} -eq 0 ]
