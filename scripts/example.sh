#!/usr/bin/env bash
# Installs what is missing, builds, and runs the bundled example without windows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
work=build/example-run
rm -rf "$work"
mkdir -p "$work"
cp examples/*/* "$work"/
cd "$work"
for control in *.pcr; do
  ../pellamar --batch "${control%.pcr}"
done
echo
echo "Example finished; its files are in $work"
