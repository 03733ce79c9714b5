#!/bin/sh
# scripts/package.sh as a release is made: on the tree git holds (HEAD,
# exported with git archive: no build directory, no file git does not
# know), it must make every package, the Windows zip among them.
#   tests/package/clean_tree.sh SOURCE_DIR
# Exit status 77 (skipped) where SOURCE_DIR is no git checkout.
set -eu

[ $# -eq 1 ] || { echo "usage: clean_tree.sh SOURCE_DIR" >&2; exit 2; }
source=$1
if ! git -C "$source" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "clean_tree.sh: $source is no git checkout: not tried"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$source" archive --format=tar HEAD | tar -x -C "$work"
echo "HEAD $(git -C "$source" rev-parse --short HEAD) exported to $work"
status=0
(cd "$work" && ./scripts/package.sh) >"$work/package.log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  tail -n 60 "$work/package.log"
  echo "FAILED: scripts/package.sh on a clean tree ended with status $status"
  exit 1
fi
failed=0
for pattern in 'vastel_*_*.deb' 'liblornic3_*_*.deb' 'liblornic-dev_*_*.deb' 'lornicctl_*_*.deb' \
               'python3-lornic_*_all.deb' 'Vastel-*-win32.zip'; do
  found=$(cd "$work/build/packages" && ls $pattern 2>/dev/null | wc -l)
  if [ "$found" != 1 ]; then
    echo "FAILED: $found files $pattern in build/packages"
    failed=1
  fi
done
ls -l "$work/build/packages"
[ "$failed" = 0 ] && echo "scripts/package.sh on a clean tree made every package"
exit $failed
