#!/usr/bin/env bash
# Runs the tests of the record layer, the free-format line reader and the
# dimension limits under AddressSanitizer and UndefinedBehaviorSanitizer.
#   tests/sanitize.sh [--build-dir DIR] [--filter GTEST_FILTER] [--quick]
# By default it configures DIR (build-sanitize) with -DPELLAMAR_SANITIZE=ON,
# builds the whole test program and runs the filtered tests. With --quick it
# compiles only those sources and their tests into DIR/quick_tests, which
# takes a minute instead of a full sanitized build.
# Exits non-zero on a failed test or on any sanitizer report.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build_dir="$root/build-sanitize"
filter='EditDescriptors*:FreeFormatReader*:Limits*'
quick=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --filter) filter="$2"; shift 2 ;;
    --quick) quick=1; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--filter GTEST_FILTER] [--quick]" >&2; exit 2 ;;
  esac
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

if [ "$quick" = 1 ]; then
  sources=(src/text/edit_descriptors.cpp src/data/free_format_reader.cpp src/model/limits.cpp
           src/run/message_log.cpp src/run/units.cpp
           tests/text/edit_descriptors_test.cpp tests/data/free_format_reader_test.cpp
           tests/model/limits_test.cpp)
  mkdir -p "$build_dir"
  objects=()
  for s in "${sources[@]}"; do
    o="$build_dir/quick_$(echo "$s" | tr / _).o"
    if [ ! -f "$o" ] || [ "$root/$s" -nt "$o" ] || [ -n "$(find "$root/src" "$root/tests/support" -name '*.h' -newer "$o" -print -quit)" ]; then
      "${CXX:-c++}" -std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off \
        -fsanitize=address,undefined -fno-sanitize-recover=all \
        -I"$root/src" -I"$root/tests" \
        -DPELLAMAR_TEST_DATA="\"$root/tests/data\"" -DPELLAMAR_SOURCE_DIR="\"$root\"" \
        -c "$root/$s" -o "$o"
    fi
    objects+=("$o")
  done
  "${CXX:-c++}" -fsanitize=address,undefined "${objects[@]}" -lgtest -lgtest_main -pthread \
    -o "$build_dir/quick_tests"
  "$build_dir/quick_tests" --gtest_filter="$filter"
  exit
fi

generator=()
command -v ninja > /dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLAMAR_SANITIZE=ON -DPELLAMAR_WINDOWS=OFF -DPELLAMAR_BENCH=OFF > /dev/null
cmake --build "$build_dir" --target pellamar_tests -j "${PELLAMAR_JOBS:-2}"
"$build_dir/tests/pellamar_tests" --gtest_filter="$filter"
