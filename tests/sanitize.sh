#!/usr/bin/env bash
# Builds the core and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own folder (with g++), runs the tests
# under them, then builds the libFuzzer targets of tests/fuzz with clang and
# runs each for a short while on its seed corpus.
#   tests/sanitize.sh [--build-dir DIR] [--filter GTEST_FILTER] [--fuzz-seconds N]
# Exits non-zero on a failed test, a sanitizer report or a fuzzer crash.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build_dir="$root/build-sanitize"
filter='*'
fuzz_seconds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --filter) filter="$2"; shift 2 ;;
    --fuzz-seconds) fuzz_seconds="$2"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--filter GTEST_FILTER] [--fuzz-seconds N]" >&2; exit 2 ;;
  esac
done

generator=()
command -v ninja > /dev/null && generator=(-G Ninja)
# The tests under the sanitizers are built with g++ (gemmi's CIF document,
# which the CIF output uses, does not compile with clang against this C++
# library in C++20); the libFuzzer targets, which need clang, are built
# apart in DIR/fuzz-build from the reading layers they fuzz.
# -O1 with line tables only: quick to build, fast enough to run, readable reports.
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DPELLAMAR_SANITIZE=ON -DPELLAMAR_FUZZ=OFF \
  -DPELLAMAR_WINDOWS=OFF -DPELLAMAR_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j "${PELLAMAR_JOBS:-$(nproc)}"

fuzz=OFF
if command -v clang++ > /dev/null && [ "$fuzz_seconds" != 0 ]; then
  fuzz=ON
  cmake -S "$root" -B "$build_dir/fuzz-build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DPELLAMAR_SANITIZE=ON -DPELLAMAR_FUZZ=ON \
    -DPELLAMAR_WINDOWS=OFF -DPELLAMAR_BENCH=OFF -DPELLAMAR_TESTS=ON -DPELLAMAR_PYTHON=OFF > /dev/null
  cmake --build "$build_dir/fuzz-build" -j "${PELLAMAR_JOBS:-$(nproc)}" --target pellamar_fuzz_targets
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$build_dir/tests/pellamar_tests" --gtest_filter="$filter" --gtest_brief=1

if [ "$fuzz" = ON ] && [ "$fuzz_seconds" != 0 ]; then
  bash "$here/fuzz/run.sh" --seconds "$fuzz_seconds" --build-dir "$build_dir/fuzz-build"
fi
