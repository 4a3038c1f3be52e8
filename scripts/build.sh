#!/usr/bin/env bash
# Builds into build/ (the program is build/pellamar, the Python module
# build/python/pellamar*.so).
#   scripts/build.sh program   the program and the Python module only
#   scripts/build.sh           everything: also the tests and the benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-all}" in
  program)
    # The options are kept in build/'s cache, so each form sets them.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLAMAR_TESTS=OFF -DPELLAMAR_BENCH=OFF >/dev/null
    targets=(pellamar)
    if grep -q '^build pellamar_python:' build/build.ninja; then targets+=(pellamar_python); fi
    cmake --build build -j "$(nproc)" --target "${targets[@]}"
    ;;
  all)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLAMAR_TESTS=ON -DPELLAMAR_BENCH=ON >/dev/null
    cmake --build build -j "$(nproc)"
    ;;
  *) echo "usage: $0 [program]" >&2; exit 2 ;;
esac
