#!/usr/bin/env bash
# Runs wine_audio_test.exe under Wine against the two audio setups it knows,
# each started and stopped here:
#
#   wine_audio_test.sh <wine_audio_test.exe> [--also <test.exe>]... [--compare <a.exe> <b.exe>]...
#
#   1. no audio daemon: PulseAudio pinned to a socket where none listens;
#   2. a private PulseAudio daemon (pulseaudio, pulseaudio-utils) with one
#      null sink and one null source, on a socket of its own.
#
# Each --also program is a test run like wine_audio_test.exe in each setup.
# Each --compare pair is one caller's source built by two compilers: both
# run with the same arguments in each setup, each must pass its own checks,
# and what they print (one line per call and result) must be the same.
#
# The Wine environment (prefix, locale, display, and the loader that runs
# this host's build: WINE) is scripts/wine-env.sh's.
set -u -o pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

if [ "${VELMORA_WINE_ENV:-}" = "" ]; then
  # A prefix of its own: sessions on one prefix take turns, and this one
  # needs no other session's desktop.
  export VELMORA_WINEPREFIX=${VELMORA_WINEPREFIX:-$repo/build/wineprefix-lornic}
  exec "$repo/scripts/wine-env.sh" "$0" "$@"
fi

exe=$1
shift
tests=("$exe")
pairs=()
while [ $# -gt 0 ]; do
  if [ "$1" = --also ] && [ $# -ge 2 ]; then
    tests+=("$2")
    shift 2
  elif [ "$1" = --compare ] && [ $# -ge 3 ]; then
    pairs+=("$2" "$3")
    shift 3
  else
    echo "usage: $0 <wine_audio_test.exe> [--also <test.exe>]... [--compare <a.exe> <b.exe>]..." >&2
    exit 2
  fi
done
sink=Velmora-Test-Output-Sink
source=Velmora-Test-Input-Source
state=$(mktemp -d "${TMPDIR:-/tmp}/lornic-audio.XXXXXX") || exit 1
pulse_pid=

# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null
    wait "$pulse_pid" 2>/dev/null
  fi
  rm -rf "$state"
}
trap cleanup EXIT

status=0

# Runs every pair with the arguments given and compares the transcripts.
compare_pairs() {
  local i a b
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    a=${pairs[i]}
    b=${pairs[i + 1]}
    echo "-- $(basename "$a") and $(basename "$b") $*"
    "$WINE" "$a" "$@" >"$state/a.txt" 2>"$state/a.err" || { echo "$(basename "$a") failed:"; cat "$state/a.txt"; status=1; }
    "$WINE" "$b" "$@" >"$state/b.txt" 2>"$state/b.err" || { echo "$(basename "$b") failed:"; cat "$state/b.txt"; status=1; }
    # Wine's console turns the programs' line ends into CR LF.
    if ! diff <(tr -d '\r' <"$state/a.txt") <(tr -d '\r' <"$state/b.txt"); then
      echo "the transcripts of $(basename "$a") and $(basename "$b") differ"
      status=1
    fi
    tr -d '\r' <"$state/a.txt"
    if ! grep -q '^all checks passed' "$state/a.txt"; then
      echo "$(basename "$a") did not finish"
      status=1
    fi
  done
}

echo "== no audio daemon"
for test in "${tests[@]}"; do
  PULSE_SERVER="unix:$state/nobody-listens" "$WINE" "$test" --setup=none || status=1
done
PULSE_SERVER="unix:$state/nobody-listens" compare_pairs --setup=none

echo "== private PulseAudio daemon"
mkdir -p "$state/home" "$state/runtime"
HOME="$state/home" XDG_CONFIG_HOME="$state/home" XDG_RUNTIME_DIR="$state/runtime" \
  PULSE_RUNTIME_PATH="$state/runtime" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-native-protocol-unix socket=$state/pulse auth-anonymous=1" \
  -L "module-null-sink sink_name=velmora_out sink_properties=device.description=$sink" \
  -L "module-null-source source_name=velmora_in description=$source" \
  >"$state/pulseaudio.log" 2>&1 &
pulse_pid=$!
for ((i = 0; i < 500; i++)); do
  PULSE_SERVER="unix:$state/pulse" pactl info >/dev/null 2>&1 && break
  if ! kill -0 "$pulse_pid" 2>/dev/null; then
    echo "pulseaudio did not start:" >&2
    tail -n 20 "$state/pulseaudio.log" >&2
    exit 1
  fi
  sleep 0.02
done
for test in "${tests[@]}"; do
  PULSE_SERVER="unix:$state/pulse" "$WINE" "$test" --setup=pulse "--sink=$sink" "--source=$source" || status=1
done
PULSE_SERVER="unix:$state/pulse" compare_pairs --setup=pulse "--sink=$sink" "--source=$source"
exit "$status"
