#!/usr/bin/env bash
# Builds the test program with AddressSanitizer and UndefinedBehaviorSanitizer
# in its own folder and runs the tests of the record layer and of the
# free-format line reader under them.
#   tests/sanitize.sh [--build-dir DIR] [--filter GTEST_FILTER]
# Exits non-zero on a failed test or on any sanitizer report.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build_dir="$root/build-sanitize"
filter='EditDescriptors*:FreeFormatReader*:Limits*'
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --filter) filter="$2"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--filter GTEST_FILTER]" >&2; exit 2 ;;
  esac
done

generator=()
command -v ninja > /dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLAMAR_SANITIZE=ON -DPELLAMAR_WINDOWS=OFF -DPELLAMAR_BENCH=OFF > /dev/null
cmake --build "$build_dir" --target pellamar_tests -j "${PELLAMAR_JOBS:-2}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$build_dir/tests/pellamar_tests" --gtest_filter="$filter"
