#!/usr/bin/env bash
# Runs every libFuzzer target of a sanitizer build (tests/sanitize.sh makes
# one; its targets are in DIR/fuzz) for N seconds on its seed corpus
# (corpus/<target>/).
#   tests/fuzz/run.sh --seconds N --build-dir DIR
# New inputs found go to DIR/fuzz/corpus-<target>, a crashing input to
# DIR/fuzz/; the script exits non-zero when a target crashes. Every crash found
# becomes a regression case in the unit tests.
set -euo pipefail

seconds=60
build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    *) echo "usage: $0 --seconds N --build-dir DIR" >&2; exit 2 ;;
  esac
done
[ -n "$build_dir" ] || { echo "usage: $0 --seconds N --build-dir DIR" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
bin="$(cd "$build_dir" && pwd)/fuzz"
status=0
for target in "$here"/*_fuzz.cpp; do
  name="$(basename "$target" .cpp)"
  binary="$bin/$name"
  if [ ! -x "$binary" ]; then
    echo "FAILED: $binary is not built (tests/sanitize.sh builds it)" >&2
    status=1
    continue
  fi
  work="$bin/corpus-$name"
  mkdir -p "$work"
  echo "fuzzing $name for $seconds s"
  if ! (cd "$bin" && "$binary" -max_total_time="$seconds" -max_len=400 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$bin/$name-" -print_final_stats=1 "$work" "$here/corpus/$name" > "$bin/$name.log" 2>&1); then
    tail -40 "$bin/$name.log" >&2
    echo "FAILED: $name crashed; the input is in $bin/$name-*" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units" "$bin/$name.log" || true
  fi
done
exit $status
