#!/usr/bin/env bash
# Installs the Debian package on this machine as a user would, with apt
# resolving its dependencies, then purges a demo recorder with the installed
# vastel through the line form: the administrator's password, all channels,
# the word, yes. Meant for a pristine Debian 12 (run as root there):
#   ../shared/tools/fresh-debian.sh "tests/package/install_deb.sh /dev/shm/vastel_3.60_amd64.deb"
# Prints how long the install and the purge took; exit status 0 when the
# package installed and the purge left each channel one fresh volume.
set -euo pipefail
deb=${1:?usage: install_deb.sh PACKAGE.deb}
here=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.2f s", b - a }'; }

t=$(seconds)
apt-get update -qq
echo "apt-get update: $(elapsed "$t")"
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
installed >/tmp/install_deb.before
t=$(seconds)
apt-get install -y -qq "$deb" >/tmp/install_deb.log 2>&1 || { cat /tmp/install_deb.log; exit 1; }
echo "apt-get install $(basename "$deb") (with its dependencies): $(elapsed "$t")"
echo "packages it brought in: $(installed | comm -13 /tmp/install_deb.before - | tr '\n' ' ')"
dpkg-query -W -f='installed: ${Package} ${Version}, depends on ${Depends}\n' vastel
command -v vastel securinf_writer
ldconfig -p | grep "liblornic.so.3 " >/dev/null
echo "liblornic.so.3 is known to the dynamic linker"
test -f /usr/include/lornic/Lornic.h && test -f /usr/share/doc/vastel/README.md

# The demo recorder maker is a Python script of ours; Python is for it alone.
apt-get install -y -qq python3-minimal >/dev/null
demo=$(mktemp -d)/recorder
python3 "$here/../../scripts/make_demo_recorder.py" "$demo" >/dev/null
export VELMORA_MACHINE_KEY=$demo/../machine.key
(cd "$demo" && securinf_writer Velmora "" 0)

t=$(seconds)
(cd "$demo" && printf 'set 101 Velmora\nclick 1\nset 102 да\nclick 103\nclick 1\nyes\n' | vastel >"$demo/../transcript.txt")
echo "purge of the demo recorder with the installed vastel: $(elapsed "$t")"
grep -q "Операция успешно выполнена" "$demo/../transcript.txt" || { cat "$demo/../transcript.txt"; exit 1; }

status=0
for channel in "$demo"/Channels/Ch*; do
  volumes=$(find "$channel" -maxdepth 1 -name '*.wdb' | wc -l)
  echo "$(basename "$channel"): $volumes volume(s): $(cd "$channel" && ls *.wdb)"
  [ "$volumes" = 1 ] || status=1
done
[ $status = 0 ] && echo "the installed vastel purged the demo recorder"
exit $status
