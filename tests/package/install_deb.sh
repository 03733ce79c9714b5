#!/usr/bin/env bash
# Tries the Debian packages on this machine as a user would, on a pristine
# Debian 12 (run as root there):
#   ../shared/tools/fresh-debian.sh "tests/package/install_deb.sh /dev/shm/deb"
# with the directory that holds vastel, liblornic3, liblornic-dev,
# lornicctl and python3-lornic (or the .deb files themselves). It
#   - installs all five with apt, which brings in their dependencies;
#   - runs what they installed: --version and --help of the three programs,
#     lornicctl without a sound server, the manual pages, liblornic.so.3
#     known to the dynamic linker (dpkg's ldconfig trigger), and a purge of a
#     demo recorder with the installed vastel through the line form (the
#     administrator's password, all channels, the word, yes), its security
#     file written by securinf_writer with the machine key in its default
#     place;
#   - checks the machine key as the package grants it: the group velmora,
#     /var/lib/velmora 0750 and the key 0640, both root:velmora, made at
#     the install and again by root after the key was deleted; a user in the
#     group writes and reads a credential store, a user outside it cannot
#     (setpriv gives the process a user and groups; no account is made);
#   - removes them (apt-get remove): no file of theirs is left, only the
#     machine key and the group, which a removal keeps;
#   - purges what dpkg keeps of them (apt-get purge), and then installs the
#     five again and purges them at once: each time dpkg knows none of them
#     afterwards and the machine key and the group are gone; then apt-get
#     autoremove --purge takes away what they brought in, and the machine is
#     as before: the same packages, and no file that was not there before.
# Prints how long each step took; exit status 0 when every step held.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive
[ $# -ge 1 ] || { echo "usage: install_deb.sh DIRECTORY | PACKAGE.deb..." >&2; exit 2; }
debs=()
for arg in "$@"; do
  if [ -d "$arg" ]; then debs+=("$arg"/*.deb); else debs+=("$arg"); fi
done
packages=(vastel liblornic3 liblornic-dev lornicctl python3-lornic)
work=$(mktemp -d)

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.2f s", b - a }'; }
fail() { echo "FAILED: $*"; exit 1; }
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
# Every path of the system but what changes by itself (apt's and dpkg's own
# records, caches, logs, temporary and run-time files, the home directory).
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /root \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log \) -prune -o -print | sort
}

t=$(seconds)
apt-get update -qq
echo "apt-get update: $(elapsed "$t")"
# The demo recorder maker is a Python script of ours; Python is for it alone,
# installed before the machine's state is taken.
apt-get install -y -qq python3-minimal >/dev/null
installed >"$work/packages.before"
snapshot >"$work/files.before"

t=$(seconds)
apt-get install -y -qq "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
echo "apt-get install of the five packages (with their dependencies): $(elapsed "$t")"
echo "packages it brought in: $(installed | comm -13 "$work/packages.before" - | tr '\n' ' ')"
for p in "${packages[@]}"; do
  dpkg-query -W -f='installed: ${Package} ${Version}, depends on ${Depends}\n' "$p"
  dpkg-query -L "$p" >>"$work/owned"
done

# What was installed runs.
for program in vastel securinf_writer lornicctl; do
  echo "$(command -v "$program"): $("$program" --version)"
  "$program" --help | grep -q "$program(1)" || fail "$program --help"
  test -s "/usr/share/man/man1/$program.1.gz" || fail "no manual page $program(1)"
done
ldconfig -p | grep -q "liblornic.so.3 " || fail "liblornic.so.3 unknown to the dynamic linker"
echo "liblornic.so.3 is known to the dynamic linker"
# No sound server here: lornicctl starts, LornicLib sees no device.
status=0
lornicctl list >"$work/list.txt" 2>&1 || status=$?
[ "$status" = 0 ] || [ "$status" = 1 ] || { cat "$work/list.txt"; fail "lornicctl list ended with $status"; }
echo "lornicctl list without a sound server (status $status): $(tr '\n' ' ' <"$work/list.txt")"
# The Python module finds the system's library by its soname.
status=0
python3 -m lornic list >"$work/py.txt" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "no sound server answered" "$work/py.txt" || { cat "$work/py.txt"; fail "python3 -m lornic list ended with $status"; }
echo "python3 -m lornic list without a sound server (status $status): $(tr '\n' ' ' <"$work/py.txt")"
pc=$(dpkg-query -L liblornic-dev | grep '/pkgconfig/lornic\.pc$')
test -f /usr/include/lornic/Lornic.h && test -f "$pc" && test -L "$(dirname "$(dirname "$pc")")/liblornic.so" ||
  fail "liblornic-dev's files"
{ test -f /usr/share/doc/vastel/README || test -f /usr/share/doc/vastel/README.gz; } &&
  test -f /usr/share/doc/vastel/copyright || fail "vastel's documents"

# The machine key, granted to the group velmora.
modes() { stat -c '%a %U:%G' "$@" | tr '\n' ' '; }
getent group velmora >/dev/null || fail "no group velmora"
[ "$(modes /var/lib/velmora /var/lib/velmora/machine.key)" = "750 root:velmora 640 root:velmora " ] ||
  fail "the key's directory and key are $(modes /var/lib/velmora /var/lib/velmora/machine.key)"
echo "the install made the group velmora and the machine key: $(modes /var/lib/velmora/machine.key)"

demo=$work/recorder
python3 "$here/../../scripts/make_demo_recorder.py" "$demo" >/dev/null
rm -f /var/lib/velmora/machine.key
(cd "$demo" && securinf_writer Velmora "" 0)
test -f /var/lib/velmora/machine.key || fail "securinf_writer made no machine key"
[ "$(modes /var/lib/velmora/machine.key)" = "640 root:velmora " ] ||
  fail "the key root made again is $(modes /var/lib/velmora/machine.key)"
# A member of the group and a stranger, as numbers no account has. Twice
# each: the second run reads the store the first one saved.
as_user() {
  local dir=$work/user-$1 status
  mkdir "$dir" && chown 64731:64731 "$dir" && chmod 755 "$work"
  shift
  for _ in 1 2; do
    status=0
    (cd "$dir" && setpriv --reuid=64731 --regid=64731 "$@" securinf_writer Velmora operator 1) >/dev/null 2>&1 ||
      status=$?
    printf '%s ' "$status"
  done
}
[ "$(as_user member --groups="$(getent group velmora | cut -d: -f3)")" = "0 0 " ] ||
  fail "a member of velmora cannot use the credential store"
[ "$(as_user stranger --clear-groups)" = "2 2 " ] || fail "a user outside velmora used the machine key"
echo "a member of velmora writes and reads a credential store; a user outside it cannot (exit status 2)"
t=$(seconds)
(cd "$demo" && printf 'set 101 Velmora\nclick 1\nset 102 да\nclick 103\nclick 1\nyes\n' | vastel >"$work/transcript.txt")
echo "purge of the demo recorder with the installed vastel: $(elapsed "$t")"
grep -q "Операция успешно выполнена" "$work/transcript.txt" || { cat "$work/transcript.txt"; fail "the purge"; }
for channel in "$demo"/Channels/Ch*; do
  volumes=$(find "$channel" -maxdepth 1 -name '*.wdb' | wc -l)
  echo "$(basename "$channel"): $volumes volume(s): $(cd "$channel" && ls ./*.wdb)"
  [ "$volumes" = 1 ] || fail "$(basename "$channel") holds $volumes volumes"
done
echo "the installed vastel purged the demo recorder"

# No file of the packages' is left: every path dpkg listed for them is gone
# but the directories that were there before or that another package holds.
left_of_packages() {
  sort -u "$work/owned" | while read -r path; do
    [ "$path" = /. ] && continue  # the root, which dpkg lists as every package's
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      grep -qxF "$path" "$work/files.before" && continue
      dpkg-query -S "$path" >/dev/null 2>&1 && continue
    fi
    echo "$path"
  done
}

t=$(seconds)
apt-get remove -y -qq "${packages[@]}" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove"; }
echo "apt-get remove: $(elapsed "$t")"
left=$(left_of_packages)
[ -z "$left" ] || fail "left after apt-get remove: $left"
test -f /var/lib/velmora/machine.key || fail "apt-get remove took the machine key"
getent group velmora >/dev/null || fail "apt-get remove took the group velmora"
echo "after apt-get remove: none of the packages' files; dpkg: $(dpkg-query -W -f='${db:Status-Abbrev}${Package} ' \
  "${packages[@]}" 2>/dev/null || true); the machine key and the group kept"

# The purge of what dpkg keeps after a removal (vastel: its postrm); then the
# five installed again and purged at once.
purge() {
  local known=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '[a-z]' && known+=("$p")
  done
  t=$(seconds)
  apt-get purge -y -qq "${known[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
  echo "apt-get purge of ${known[*]}: $(elapsed "$t")"
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '[a-z]'; then
      fail "dpkg still knows $p after the purge: $(dpkg-query -W -f='${db:Status-Abbrev}' "$p")"
    fi
  done
  left=$(left_of_packages)
  [ -z "$left" ] || fail "left after apt-get purge: $left"
  [ ! -e /var/lib/velmora ] || fail "left after apt-get purge: $(find /var/lib/velmora)"
  ! getent group velmora >/dev/null || fail "the group velmora is left after apt-get purge"
  echo "after apt-get purge: dpkg knows none of the five; the machine key, /var/lib/velmora and the group are gone"
}
purge
t=$(seconds)
apt-get install -y -qq "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
echo "apt-get install again: $(elapsed "$t")"
# (The demo's credential store was protected with the purged key: it can no
# longer be read, and securinf_writer leaves it alone. A new directory.)
mkdir "$work/again" && (cd "$work/again" && securinf_writer Velmora "" 0)
test -f /var/lib/velmora/machine.key || fail "the install made no machine key"
purge

t=$(seconds)
apt-get autoremove --purge -y -qq >"$work/autoremove.log" 2>&1 || { cat "$work/autoremove.log"; fail "autoremove"; }
echo "apt-get autoremove --purge (what they brought in): $(elapsed "$t")"
installed | diff "$work/packages.before" - || fail "the installed packages differ from before"
# (The backups that the shadow tools keep of the user and group files, when
# a dependency's postinst adds a system user, are the system's.)
snapshot | comm -13 "$work/files.before" - | grep -vxE '/etc/(passwd|group|shadow|gshadow)-' >"$work/files.new" || true
[ ! -s "$work/files.new" ] || fail "new since before the install: $(cat "$work/files.new")"
echo "the machine holds the packages and files it held before the install"
