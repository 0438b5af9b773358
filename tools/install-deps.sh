#!/bin/sh
# Installs the Debian 12 packages needed to build, run and test the program.
# Idempotent: only missing packages are installed; apt-get update runs first.
set -eu

PKGS="build-essential cmake ninja-build pkg-config
qt6-base-dev qt6-charts-dev libqt6opengl6-dev libglu1-mesa-dev libgl-dev
libgtest-dev googletest
clang libclang-rt-14-dev
r-base-core r-cran-rcpp r-cran-testthat r-cran-wgcna
libboost-dev libboost-math-dev python3-networkx
zlib1g-dev
python3-dev python3-numpy python3-pytest python3-pybind11 pybind11-dev
xvfb xauth
help2man dpkg-dev lintian appstream desktop-file-utils"

missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

# The network tests run the cytoscape package under node. A node from
# elsewhere may conflict with Debian's npm, so npm is only added when missing.
if ! command -v node >/dev/null 2>&1; then
    missing_node="nodejs"
else
    missing_node=""
fi
if ! command -v npm >/dev/null 2>&1; then
    missing_node="$missing_node npm"
fi
missing="$missing $missing_node"
missing=$(echo $missing)

if [ -z "$missing" ]; then
    echo "install-deps: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "install-deps: installing:$missing"
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
