#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the tests
# of the program (with the windows on Qt's offscreen platform and a short
# fuzzing run of the readers), then the readers' tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
bash tests/sanitize.sh --build-dir build/sanitize
