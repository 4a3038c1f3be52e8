#!/usr/bin/env bash
# Installs the Debian packages that are missing, in two sets:
#   scripts/setup.sh program   what the program, its windows and the Python
#                              module need to build and run (the examples too)
#   scripts/setup.sh tests     the program's set and what only the tests, the
#                              benchmarks, the sanitizers, the fuzzing and the
#                              reference scripts need
# Without an argument: tests (everything).
set -euo pipefail

program=(
  build-essential g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev
  libcli11-dev
  libblis-openmp-dev libhwy-dev
  gemmi-dev tao-pegtl-dev
  python3 python3-dev pybind11-dev python3-numpy python3-matplotlib
)
tests_only=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gfortran clang libclang-rt-14-dev
  xvfb xauth
  python3-scipy python3-gemmi python3-cctbx python3-spglib
  python3-periodictable python3-xraylib python3-statsmodels python3-pyobjcryst python3-mpmath
)

case "${1:-tests}" in
  program) packages=("${program[@]}") ;;
  tests) packages=("${program[@]}" "${tests_only[@]}") ;;
  *) echo "usage: $0 [program|tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
