#!/usr/bin/env bash
# Sets up what is missing, builds Vastel for Linux, makes a demo recorder
# directory (build/demo/recorder: three channels holding volumes, display
# names and reserve files, and a security file with an administrator
# password) and starts Vastel in it. At a terminal its dialogs are drawn
# full-screen; with input from a pipe they take the line form, so a whole
# purge can be scripted (see the README). Afterwards it shows the event log
# and what each channel holds now.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The administrator's password of the demo recorder.
password=Velmora

# Only what the demo needs: Vastel and the security file's writer, in a
# build of their own without the tests and LornicLib (and so without what
# those need installed).
scripts/deps.sh demo
build=$root/build/demo/build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_LORNIC=OFF >/dev/null
cmake --build "$build" --target vastel securinf_writer

demo=$root/build/demo/recorder
rm -rf "$demo"
python3 scripts/make_demo_recorder.py "$demo"
# The recorder's security file: the administrator's password, and the
# operator may not purge. The data protection key of the demo machine stays
# in build/demo.
export VELMORA_MACHINE_KEY=$root/build/demo/machine.key
(cd "$demo" && "$build/vastel/securinf_writer" "$password" "" 0)

holdings() {
  for channel in "$demo"/Channels/Ch*; do
    echo "  $(basename "$channel") ($(iconv -f CP1251 -t UTF-8 "$channel/Name.Chd")):"
    (cd "$channel" && find . -type f ! -name Name.Chd -printf '    %-28P %12s bytes\n' | sort)
  done
}

echo "demo recorder directory: $demo"
echo "the administrator's password: $password"
echo
echo "--- what the channels hold before"
holdings
echo
# At a terminal the dialogs take the whole screen: the password above is
# read before they come.
if [ -t 0 ] && [ -t 1 ]; then
  read -r -p "Press Enter to start Vastel (the administrator's password is $password) " _
fi
cd "$demo"
# The demo recorder runs under no Wine: the guard is not looked for in a
# Wine prefix of this machine's (~/.wine), which the demo's build, made
# without mingw-w64, has no helper to ask and would refuse.
WINEPREFIX="$demo/no-wine-prefix" "$build/vastel/vastel"
echo
# The log is the recorder's: Windows-1251 with CR LF line ends, as the
# Windows program writes it.
echo "--- event log ($demo/Logs/Korvo.log, Windows-1251: iconv -f CP1251 shows it)"
iconv -f CP1251 -t UTF-8 "$demo/Logs/Korvo.log" | tr -d '\r'
echo
echo "--- what the channels hold now"
holdings
