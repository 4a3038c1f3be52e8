#!/usr/bin/env bash
# Runs every libFuzzer target of a sanitizer build (tests/sanitize.sh makes
# one; its targets are in DIR/fuzz) for N seconds on its seed corpus
# (corpus/<target>/), or only the targets named with --target (repeatable).
#   tests/fuzz/run.sh --seconds N --build-dir DIR [--target NAME ...]
# The long run, ten minutes a target, two targets at a time:
#   tests/fuzz/run.sh --seconds 600 --build-dir build-sanitize --target record_fuzz --target findfmt_fuzz
#   tests/fuzz/run.sh --seconds 600 --build-dir build-sanitize --target intensity_data_fuzz --target control_file_fuzz
# New inputs found go to DIR/fuzz/corpus-<target>, a crashing or too slow
# input to DIR/fuzz/<target>-crash-*, -timeout-*, -oom-*; the script exits
# non-zero when a target fails. Each target's executions and coverage are
# printed at its end. Every input found becomes a regression case in the unit
# tests and joins the seed corpus.
set -euo pipefail

usage="usage: $0 --seconds N --build-dir DIR [--target NAME ...]"
seconds=60
build_dir=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -n "$build_dir" ] || { echo "$usage" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
bin="$(cd "$build_dir" && pwd)/fuzz"
if [ ${#targets[@]} -eq 0 ]; then
  for target in "$here"/*_fuzz.cpp; do targets+=("$(basename "$target" .cpp)"); done
fi
status=0
for name in "${targets[@]}"; do
  if [ ! -f "$here/$name.cpp" ]; then
    echo "FAILED: no fuzz target $name in $here" >&2
    status=1
    continue
  fi
  binary="$bin/$name"
  if [ ! -x "$binary" ]; then
    echo "FAILED: $binary is not built (tests/sanitize.sh builds it)" >&2
    status=1
    continue
  fi
  # Whole files for the file readers (their seeds run to several hundred
  # bytes; a shorter limit would cut every one before its last section),
  # single lines and formats for the others.
  case "$name" in
    control_file_fuzz | intensity_data_fuzz) max_len=4096 ;;
    *) max_len=400 ;;
  esac
  work="$bin/corpus-$name"
  mkdir -p "$work"
  echo "fuzzing $name for $seconds s"
  if ! (cd "$bin" && "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$bin/$name-" -print_final_stats=1 "$work" "$here/corpus/$name" > "$bin/$name.log" 2>&1); then
    tail -40 "$bin/$name.log" >&2
    echo "FAILED: $name crashed; the input is in $bin/$name-*" >&2
    status=1
  else
    grep -E "^#[0-9]+[[:space:]]+DONE|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|slowest_unit_time_sec)" \
      "$bin/$name.log" | sed "s/^/$name: /" || true
  fi
done
exit $status
