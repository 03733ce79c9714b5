#!/usr/bin/env bash
# Installs, on Debian, what building and testing need, skipping what is
# already there. Run as root.
#   deps.sh demo    what the demo needs, and no more: the compiler, CMake,
#                   Ninja and pkg-config, Python (which makes the demo
#                   recorder), windres (binutils-mingw-w64-i686: the Linux
#                   build embeds the program's dialogs, preprocessed by the
#                   C compiler), libsodium and ncurses
#   deps.sh build   the Linux build (compiler, CMake, Ninja, GoogleTest, the
#                   resource compiler the Linux build embeds resources with
#                   and the i686 C compiler whose Windows headers its names
#                   for the resource scripts are held to,
#                   ncurses for the terminal dialogs, the descriptions of
#                   the terminals their test draws them for, and tmux, the
#                   terminal it runs them in, with the locale definitions it
#                   makes KOI8-R and Windows-1251 locales from (the
#                   terminal's and the security file writer's tests) and pgrep,
#                   and strace, which sends the terminal test's signals at
#                   each call that takes the terminal or gives it back;
#                   dpkg-dev and debhelper, Debian's tools that make the
#                   Debian packages (strip, compress, find the dependencies
#                   with dpkg-shlibdeps, build), scdoc, which makes their
#                   manual pages, and lintian, man-db and piuparts (with
#                   debootstrap, which makes its clean Debian tree), with
#                   which their tests check them, and git, whose archive of
#                   HEAD the clean-tree package test builds from; libpulse and alsa-lib for
#                   LornicLib's audio system on Linux, and the two sound
#                   servers its tests run against: the PulseAudio daemon
#                   with pactl, and PipeWire with its session manager
#                   (wireplumber, on a session bus of its own: dbus-daemon)
#                   and its server for the same protocol (pipewire-pulse))
#   deps.sh all     that, plus the Windows cross builds, Wine with a display
#                   and the Russian locale for code page 1251, PulseAudio,
#                   ImageMagick for the pictures of the Wine runs, xterm and
#                   xwd for the pictures of the terminal dialogs (and
#                   xwininfo, which finds the xterm window to take),
#                   clang with libFuzzer for the fuzz targets, lld-link
#                   and llvm-dlltool (with clang) for Lornic.dll's import
#                   library and the programs built for Microsoft's C++ ABI,
#                   and python3-pefile, with which the tests read the PE
#                   files' manifests and version blocks as Windows reads them
set -euo pipefail

what=${1:-all}
demo=(cmake ninja-build g++ pkg-config python3 binutils-mingw-w64-i686 libsodium-dev libncurses-dev)
packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev python3 binutils-mingw-w64-i686 gcc-mingw-w64-i686 libsodium-dev
  libncurses-dev ncurses-term tmux locales procps strace dpkg-dev debhelper file scdoc lintian man-db piuparts debootstrap git
  libpulse-dev libasound2-dev
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon)
if [ "$what" = all ]; then
  # The x86_64 cross compiler and Wine's 64-bit loader run the Windows-side
  # tests on hosts whose kernel runs no 32-bit code; PulseAudio gives Wine
  # audio endpoints for LornicLib's test; ImageMagick makes PNG files of the
  # pictures the UI driver takes of the dialogs and boxes. Wine's own fonts
  # draw the caption's close box (Marlett); without them it shows an "r".
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 xvfb xauth locales fonts-dejavu-core fonts-wine
    pulseaudio pulseaudio-utils imagemagick xterm x11-apps x11-utils clang-14 libclang-rt-14-dev lld-14 llvm-14
    python3-pefile)
fi

if [ "$what" = demo ]; then
  packages=("${demo[@]}")
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  for p in "${missing[@]}"; do
    if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
  done
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine takes its ANSI code page from the locale: ru_RU.UTF-8 gives 1251.
if [ "$what" = all ] && ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  if [ "$(id -u)" = 0 ]; then
    sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  fi
fi
