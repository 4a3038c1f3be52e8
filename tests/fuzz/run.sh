#!/usr/bin/env bash
# Builds every libFuzzer target of this folder (*_fuzz.cpp) with clang and
# runs each for a while on its seed corpus (corpus/<target>/).
#   tests/fuzz/run.sh --seconds N --build-dir DIR
# The program sources a target needs are named on its "// Sources:" line.
# New inputs found go to DIR/corpus-<target>, a crashing input to DIR/; the
# script exits non-zero when a target crashes.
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

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cxx="${CLANGXX:-clang++}"
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root/src")

status=0
for target in "$here"/*_fuzz.cpp; do
  name="$(basename "$target" .cpp)"
  sources=()
  for s in $(sed -n 's|^// Sources:||p' "$target"); do sources+=("$root/$s"); done
  binary="$build_dir/$name"
  rebuild=0
  [ -x "$binary" ] || rebuild=1
  for f in "$target" "${sources[@]}" $(ls "$root"/src/*/*.h); do
    [ "$f" -nt "$binary" ] && rebuild=1 && break
  done
  if [ "$rebuild" = 1 ]; then
    echo "building $name"
    "$cxx" "${flags[@]}" "$target" "${sources[@]}" -o "$binary"
  fi
  work="$build_dir/corpus-$name"
  mkdir -p "$work"
  seeds="$here/corpus/$name"
  echo "fuzzing $name for $seconds s"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$binary" -max_total_time="$seconds" -max_len=400 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build_dir/$name-" -print_final_stats=1 "$work" "$seeds"; then
    echo "FAILED: $name crashed; the input is in $build_dir/$name-*" >&2
    status=1
  fi
done
exit $status
