#!/bin/sh
# Runs every fuzz target of a fuzz build for a bounded time, each from its
# seed corpus in fuzz/corpus/<target>/, and fails when any of them finds a
# crash, a sanitizer report, an input slower than 10 seconds or one that
# needs more than 2 GB.
#   fuzz/run.sh BUILD_DIR SECONDS
# New inputs the fuzzer finds go to a scratch corpus under BUILD_DIR, not into
# the repository; an input that finds a fault is kept as
# BUILD_DIR/fuzz-artifacts/<target>-crash-..., and is what to add to the seed
# corpus once the fault is mended. The figures go to BUILD_DIR/fuzz-stats.txt.
set -u
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets="bank_load_fuzzer bank_check_fuzzer registry_parse_fuzzer registry_edit_fuzzer card_image_fuzzer"
artifacts=$build/fuzz-artifacts
stats=$build/fuzz-stats.txt
mkdir -p "$artifacts"
: >"$stats"
status=0
for target in $targets; do
  binary=$build/bin/$target
  seeds=$here/corpus/$target
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary is missing" >&2
    status=1
    continue
  fi
  scratch=$build/fuzz-corpus/$target
  rm -rf "$scratch"
  mkdir -p "$scratch"
  log=$build/fuzz-$target.log
  echo "fuzz: $target for $seconds s"
  # Leaks are faults too; the sanitizers stop at the first report.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$scratch" "$seeds" >"$log" 2>&1
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "$target executions=${runs:-?} seconds=$seconds exit=$result" >>"$stats"
  if [ "$result" -ne 0 ]; then
    echo "fuzz: $target failed (exit $result); the end of $log:" >&2
    tail -n 40 "$log" >&2
    status=1
  else
    echo "fuzz: $target ran ${runs:-?} inputs, nothing found"
  fi
done
exit $status
