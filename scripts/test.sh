#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the tests
# of the program (the windows' tests on Qt's offscreen platform), then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer and a short
# fuzzing run of the readers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
# A short sample of whole runs on mutated examples (seconds): none may crash,
# hang or end with exit 0 and garbage. The README says how to run a long one.
/usr/bin/python3 scripts/fuzz_runs.py --runs 24 --fail-on-faults
# The same for the other readers and modes (observation, resolution and
# structure files, series, templates, the Python module); docs/reader_fuzzing.md
# gives a long campaign.
/usr/bin/python3 scripts/fuzz_runs.py --kinds readers --runs 24 --fail-on-faults
# The two sweeps over every space-group setting and the whole refinements of
# the measured examples are left to the plain build: under the sanitizers they
# would take most of the time, and the code they run is run by the smaller
# refinements of the suite as well.
bash tests/sanitize.sh --build-dir build/sanitize --fuzz-seconds 5 \
  --filter '-SpaceGroupReference.EverySymbolGivesTheTablesOperators:Reflections.EverySettingMatchesCctbx:Examples/MeasuredRefinement.*:Examples/FirstGuessStart.*'
