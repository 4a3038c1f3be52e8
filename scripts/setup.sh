#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the windows and the
# reference checks need, but only those that are missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev
  libblis-openmp-dev libhwy-dev
  gemmi-dev tao-pegtl-dev
  gfortran clang libclang-rt-14-dev
  xvfb xauth
  python3 python3-numpy python3-scipy python3-gemmi python3-cctbx python3-spglib
  python3-periodictable python3-xraylib python3-statsmodels python3-pyobjcryst python3-mpmath
  python3-dev pybind11-dev python3-matplotlib
)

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
