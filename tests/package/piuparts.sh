#!/usr/bin/env bash
# Tries every Debian package of a build with piuparts, as Debian tries a
# package before it enters the archive: in a clean Debian 12 tree it is
# installed with its dependencies, removed, installed again, removed and
# purged, and the tree must then be as it was (no file left or changed that
# the package did not own, no process left running). Run as root:
#   tests/package/piuparts.sh DIRECTORY
# with the directory that holds vastel, liblornic3, liblornic-dev and
# lornicctl, or
#   tests/package/piuparts.sh --build BUILD_DIR
# to make them from a Linux build first (the test package.deb.piuparts).
# Each package is tried alone; one that needs another of them (lornicctl
# and liblornic-dev need liblornic3) gets it from the packages given, made
# a repository that the chroot sees.
#
# It needs the Debian mirror that this machine's apt uses: the clean tree is
# made from it once with debootstrap (kept in PIUPARTS_BASE, by default
# build/piuparts/bookworm.tar.gz) and every try installs the dependencies
# from it. Exit status 0 when every try passed, 77 when no mirror answers
# (nothing tried), 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
if [ $# -eq 2 ] && [ "$1" = --build ]; then
  "$here/packaging/debian/build-debs.sh" "$2" "$log/debs" >"$log/build-debs.log" 2>&1 ||
    { cat "$log/build-debs.log"; exit 1; }
  set -- "$log/debs"
fi
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: piuparts.sh DIRECTORY | --build BUILD_DIR" >&2; exit 2; }
debs=$(cd "$1" && pwd)
base=${PIUPARTS_BASE:-$here/build/piuparts/bookworm.tar.gz}
[ "$(id -u)" = 0 ] || { echo "piuparts.sh: piuparts makes chroots: run it as root" >&2; exit 1; }
command -v piuparts >/dev/null && command -v debootstrap >/dev/null ||
  { echo "piuparts.sh: no piuparts or debootstrap (scripts/deps.sh build installs them)" >&2; exit 1; }

# The mirror of this machine's apt sources (deb822 or one-line form).
# (Either file may be missing: a tree debootstrap made has the one-line form
# alone, and a failed read must not end the script unsaid.)
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | awk '{print $1; exit}' || true)
[ -n "$mirror" ] ||
  mirror=$(awk '$1 == "deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || { echo "piuparts.sh: no Debian mirror in this machine's apt sources" >&2; exit 77; }
if ! python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=20)' \
     "${mirror%/}/dists/bookworm/Release" 2>/dev/null; then
  echo "piuparts.sh: the mirror $mirror does not answer: nothing tried"
  exit 77
fi

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.0f s", b - a }'; }

if [ ! -s "$base" ]; then
  t=$(seconds)
  mkdir -p "$(dirname "$base")"
  tree=$(mktemp -d)
  if ! debootstrap --variant=minbase bookworm "$tree" "$mirror" >"$log/debootstrap.log" 2>&1; then
    tail -n 20 "$log/debootstrap.log"
    rm -rf --one-file-system "$tree"
    echo "piuparts.sh: debootstrap failed"
    exit 1
  fi
  tar -C "$tree" -czf "$base.new" . && mv "$base.new" "$base"
  rm -rf --one-file-system "$tree"
  echo "the clean Debian 12 tree, made with debootstrap from $mirror: $(elapsed "$t")"
fi

# The packages also as a repository of their own, which the chroot sees: a
# package that needs another of them gets it from there, as from the
# archive.
repo=$log/repo
mkdir "$repo"
cp "$debs"/*.deb "$repo/"
(cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)

failed=0
for package in vastel liblornic3 liblornic-dev lornicctl python3-lornic; do
  file=$(ls "$debs"/"$package"_*.deb 2>/dev/null | head -n 1)
  [ -n "$file" ] || { echo "piuparts.sh: no $package in $debs" >&2; exit 1; }
  t=$(seconds)
  if piuparts --basetgz="$base" --mirror="$mirror main" --distribution=bookworm --bindmount="$repo" \
      --extra-repo="deb [trusted=yes] file://$repo ./" --install-remove-install --no-upgrade-test \
      --warn-on-others --log-file="$log/$package.log" "$file" >/dev/null 2>&1; then
    echo "piuparts $package: passed ($(elapsed "$t"))"
  else
    failed=1
    echo "piuparts $package: FAILED ($(elapsed "$t"))"
    grep -E '^[0-9ms.]+ (ERROR|FAIL)' "$log/$package.log" | head -n 40 || tail -n 40 "$log/$package.log"
  fi
done
exit $failed
