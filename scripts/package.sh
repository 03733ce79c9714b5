#!/usr/bin/env bash
# Makes the packages of a release in build/packages/: the Debian packages of
# the Linux build, made with Debian's own tools (vastel, liblornic3,
# liblornic-dev, lornicctl and python3-lornic, each NAME_VERSION_ARCH.deb,
# with the -dbgsym packages of the three that hold programs or libraries
# in build/packages/dbgsym/), and the zip of
# the Windows build (Vastel-VERSION-win32.zip: the folder Programs, with
# Vastel.exe, Lornic.dll, securinf_writer.exe and a ReadMe.txt on where each
# goes, and the folder Kit, for building programs against Lornic.dll). The
# versions come from the version blocks of Vastel.rc and Lornic.rc. Installs
# what is missing first, as root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh all
rm -rf build/packages
mkdir -p build/packages
cmake --preset linux >/dev/null
rm -rf build/linux/packages
cmake --build --preset linux --target debs
cp build/linux/packages/*.deb build/packages/
mkdir -p build/packages/dbgsym
cp build/linux/packages/dbgsym/*.deb build/packages/dbgsym/
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target vastel securinf_writer lornic lornic_kit
rm -rf build/win32/packages
(cd build/win32 && cpack)
cp build/win32/packages/*.zip build/packages/
ls -l build/packages
