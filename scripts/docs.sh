#!/usr/bin/env bash
# Refreshes docs/ from the program itself:
#
#   docs/pictures/  Vastel.exe's dialogs and message boxes as Wine draws them,
#                   saved by the UI driver while chosen scenarios run
#   docs/terminal/  text captures of the terminal dialogs, from the terminal
#                   test
#   docs/xterm/     the purge dialog and a box over it as xterm shows them
#                   for a terminal without colours, with 8, 16 and 256
#                   colours (tests/terminal/xterm_pictures.py)
#
# Installs what is missing and builds what it runs, like scripts/test.sh.
# The pictures of a scenario are numbered in the order its steps meet the
# dialogs and boxes; the table below names the ones docs/terminal.md shows.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh all

# The product as it ships where the host runs 32-bit code; elsewhere the
# x86_64 build of the same sources under Wine's 64-bit loader.
if wine --version >/dev/null 2>&1; then
  preset=win32
else
  preset=win64
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
build=build/$preset

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
cases=tests/scenario/cases
scripts/wine-env.sh python3 tests/scenario/run_scenario.py --target wine --vastel "$build/vastel/Vastel.exe" \
  --holder "$build/tests/wine/holdmutex.exe" --driver "$build/tests/wine/uidriver.exe" \
  --secwriter "$build/vastel/securinf_writer.exe" --shots "$shots" \
  "$cases/driver_password.scn" "$cases/driver_purge_dialog.scn" "$cases/startup_no_ini.scn"

# picture of the run            name in docs/pictures
pictures=(
  "driver_password-01-dialog     password-dialog"
  "driver_password-02-box        password-refused"
  "driver_purge_dialog-01-dialog purge-dialog"
  "driver_purge_dialog-02-box    purge-word-refused"
  "driver_purge_dialog-03-dialog purge-dialog-confirmed"
  "driver_purge_dialog-04-box    purge-question"
  "driver_purge_dialog-05-box    purge-success"
  "startup_no_ini.missing-01-box error-box"
)
mkdir -p docs/pictures
rm -f docs/pictures/*.png
for entry in "${pictures[@]}"; do
  read -r shot name <<<"$entry"
  if [ ! -f "$shots/$shot.png" ]; then
    echo "docs: the run made no $shot.png; the scenarios changed, and so must the table in $0" >&2
    exit 1
  fi
  cp "$shots/$shot.png" "docs/pictures/$name.png"
done
echo "docs/pictures: ${#pictures[@]} pictures"

# --- terminal captures -------------------------------------------------------
# The text captures of the terminal dialogs are made by the terminal front
# end's own tmux test, which writes them with --captures. It runs the Linux
# build.
cmake --preset linux >/dev/null
cmake --build --preset linux
python3 tests/terminal/terminal_test.py --captures docs/terminal

# --- xterm pictures ----------------------------------------------------------
# The same dialogs as a real terminal's pixels: xterm on an Xvfb display,
# the program drawing for each TERM in turn.
rm -f docs/xterm/*.png
python3 tests/terminal/xterm_pictures.py docs/xterm
