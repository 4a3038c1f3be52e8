#!/usr/bin/env bash
# Installs what the program needs, builds the program and the Python module
# (not the tests), and runs every bundled example without windows, each in its
# own folder; ends with each example's agreement factors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh program
bash scripts/build.sh program
root=$(pwd)
work=build/example-run
rm -rf "$work"
mkdir -p "$work"
summary=()
for example in examples/*/; do
  name=$(basename "$example")
  # examples/python holds scripts for the Python module, not a run.
  compgen -G "$example*.pcr" >/dev/null || continue
  mkdir -p "$work/$name"
  cp "$example"/* "$work/$name"/
  for control in "$work/$name"/*.pcr; do
    code=$(basename "${control%.pcr}")
    status=ok
    (cd "$work/$name" && "$root/build/pellamar" --batch "$code") || status="stopped ($?)"
    # The agreement of all points in the summary file: Rp, Rwp, Rexp and chi2.
    factors=$(grep ' => Rp:.*refinement' "$work/$name/$code.sum" 2>/dev/null | head -1 || true)
    summary+=("$(printf '%-14s %-10s %s %s' "$name" "$code" "$status" "$factors")")
  done
done
echo
echo "Examples finished; their files are in $work"
echo "example        code       status agreement (all points)"
printf '%s\n' "${summary[@]}"
