#!/usr/bin/env bash
# Makes the packages of a release in build/packages/: the Debian packages of
# the Linux build (vastel, liblornic3, liblornic-dev and lornicctl, each
# NAME_VERSION_ARCH.deb) and the zip of the Windows build
# (Vastel-VERSION-win32.zip: Vastel.exe, Lornic.dll, securinf_writer.exe and
# ReadMe.txt on where each goes). The versions come from the version blocks
# of Vastel.rc and Lornic.rc. Installs what is missing first, as root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh all
rm -rf build/packages
mkdir -p build/packages
for preset in linux win32; do
  cmake --preset "$preset" >/dev/null
  targets=(vastel securinf_writer lornic)
  [ "$preset" = linux ] && targets+=(platform_audio lornicctl manpages)
  cmake --build --preset "$preset" --target "${targets[@]}"
  rm -rf "build/$preset/packages"
  (cd "build/$preset" && cpack)
  cp "build/$preset"/packages/*.deb "build/$preset"/packages/*.zip build/packages/ 2>/dev/null || true
done
ls -l build/packages
