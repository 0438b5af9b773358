#!/bin/sh
# Builds the Debian package from a build folder, checks it with lintian (no
# errors allowed), and, when run as root, installs it with apt-get, runs the
# installed batch tool on the sample table and removes the package again.
# Usage: tools/check-package.sh [BUILD_FOLDER]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}

rm -f "$build"/korvalent_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/korvalent_*_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Depends:/p'

echo "lintian:"
lintian --fail-on error --info "$deb"

if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the package is not installed here (CI installs and removes it)"
    exit 0
fi
if dpkg-query -W -f='${Status}' korvalent 2>/dev/null | grep -q "install ok installed"; then
    echo "korvalent is already installed on this machine: not touching it"
    exit 0
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb"
status=0
/usr/bin/korvalent-cli --version || status=1
/usr/bin/korvalent-cli examples/sample.txt -q || status=1
man -w korvalent-cli >/dev/null 2>&1 || test -f /usr/share/man/man1/korvalent-cli.1.gz || status=1
test -f /usr/share/bash-completion/completions/korvalent-cli || status=1
DEBIAN_FRONTEND=noninteractive apt-get remove -y korvalent
if [ "$status" -ne 0 ]; then
    echo "the installed package did not work" >&2
    exit 1
fi
echo "the package installs, runs and is removed again"
