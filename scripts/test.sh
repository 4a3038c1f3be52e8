#!/usr/bin/env bash
# Installs what is missing (the program's packages and the tests' own), builds
# everything, and runs the whole test suite: the tests of the program (the
# windows' tests on Qt's offscreen platform, the Python module's), a short
# sample of whole runs on mutated examples, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer and a short fuzzing run of
# the readers. Ends with one line "N passed, N failed" over all of them; the
# exit status is 1 when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests || exit 1
bash scripts/build.sh || exit 1

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0
# Adds a stage's counts; a stage that ended badly without a count of its own
# (a build that failed) counts as one failure.
count() {
  local stage_passed=$1 stage_failed=$2 status=$3
  if [ "$status" -ne 0 ] && [ "$stage_failed" -eq 0 ]; then stage_failed=1; fi
  passed=$((passed + stage_passed))
  failed=$((failed + stage_failed))
}

(cd build && ctest --output-on-failure -j "$(nproc)") 2>&1 | tee "$logs/ctest"
status=${PIPESTATUS[0]}
# "100% tests passed, 0 tests failed out of 640"
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/ctest" | tail -1)
total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"${line:-out of 0}")
bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"${line:-passed, 0 tests failed}")
count $((total - bad)) "$bad" "$status"

# Short samples of whole runs on mutated inputs (seconds): the examples, then
# the other readers and modes (observation, resolution and structure files,
# series, templates, the Python module; docs/reader_fuzzing.md gives a long
# campaign). None may crash, hang or end with exit 0 and garbage.
for kinds in examples readers; do
  /usr/bin/python3 scripts/fuzz_runs.py --kinds "$kinds" --runs 24 --fail-on-faults 2>&1 | tee "$logs/runs"
  status=${PIPESTATUS[0]}
  # "24 runs (seed 1, first 0) in 9 s: clean 10, clean stop 14, crash 0, hang 0, garbage 0"
  line=$(grep -E '^[0-9]+ runs \(seed' "$logs/runs" | tail -1)
  runs=$(sed -E 's/^([0-9]+) runs.*/\1/' <<<"${line:-0 runs}")
  faults=0
  for kind in crash hang garbage; do
    n=$(grep -oE "$kind [0-9]+" <<<"$line" | grep -oE '[0-9]+' || true)
    faults=$((faults + ${n:-0}))
  done
  count $((runs - faults)) "$faults" "$status"
done

# The two sweeps over every space-group setting and the whole refinements of
# the measured examples are left to the plain build: under the sanitizers they
# would take most of the time, and the code they run is run by the smaller
# refinements of the suite as well (the rigid-body example's and the joint
# example's on one and two threads among them). The libraries a batch run
# loads are those of the plain program: the sanitizers' runtime brings in the
# C++ library, and their build links BLIS at the start.
bash tests/sanitize.sh --build-dir build/sanitize --fuzz-seconds 5 \
  --filter '-SpaceGroupReference.EverySymbolGivesTheTablesOperators:Reflections.EverySettingMatchesCctbx:Examples/MeasuredRefinement.*:Examples/FirstGuessStart.*:RigidBodyExample.*:JointJob.ResultsDoNotDependOnTheThreadCount:StartUp.BatchRunLoadsNeitherTheWindowsNorHighwaysNorTheSharedCxxLibrary:StartUp.OnlyARefinementLoadsTheBlas' \
  2>&1 | tee "$logs/sanitize"
status=${PIPESTATUS[0]}
# Google Test's "[  PASSED  ] 600 tests." and "[  FAILED  ] 2 tests, listed
# below:"; each fuzz target is one more: "fuzzing NAME for 5 s", and
# "FAILED: NAME crashed" when it found a fault.
n_passed=$(grep -oE '^\[  PASSED  \] [0-9]+' "$logs/sanitize" | grep -oE '[0-9]+$' | tail -1)
n_failed=$(grep -oE '^\[  FAILED  \] [0-9]+ tests?,' "$logs/sanitize" | grep -oE '[0-9]+' | tail -1)
targets=$(grep -cE '^fuzzing [A-Za-z0-9_]+ for' "$logs/sanitize")
crashed=$(grep -cE '^FAILED: [A-Za-z0-9_]+ crashed' "$logs/sanitize")
count $((${n_passed:-0} + targets - crashed)) $((${n_failed:-0} + crashed)) "$status"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
