#!/bin/sh
# Makes the Debian packages of a Linux build with Debian's own tools:
#   packaging/debian/build-debs.sh BUILD_DIR OUT_DIR
# (cmake --build --preset linux --target debs runs it). Each package's files
# are its install component of the build (cmake/DebianPackages.cmake names
# them in BUILD_DIR/package-files/debian/packages, with each package's
# version); debhelper's tools then do what a Debian build does after its
# install step: the copyright file and the changelog, compression as policy
# asks, permissions, the binaries stripped (their debug symbols apart, in
# -dbgsym packages), the shared library's shlibs file and ldconfig trigger,
# the dependencies, the maintainer scripts, the control files and md5sums.
# OUT_DIR receives the packages, and OUT_DIR/dbgsym the -dbgsym packages
# of their debug symbols; nothing else is written outside a temporary
# directory.
set -eu

[ $# -eq 2 ] || { echo "usage: build-debs.sh BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
[ -f "$build/package-files/debian/packages" ] || { echo "build-debs.sh: $build is no configured Linux build" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$build/package-files/debian" "$work/debian"
cd "$work"

# The same files on every run: the times are the changelog's.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
export SOURCE_DATE_EPOCH
# Whatever the caller's build options are, the packages are those of a
# release: stripped, with their -dbgsym packages.
unset DEB_BUILD_OPTIONS DH_VERBOSE || true

while read -r package component version; do
  DESTDIR="$work/debian/$package" cmake --install "$build" --prefix /usr --component "$component" >/dev/null
done <debian/packages

dh_installdocs
dh_installchangelogs
dh_compress
dh_fixperms
dh_dwz
dh_strip
while read -r package component version; do
  # A program built against the library needs this version of it or later
  # (the symbols file names the version of each symbol, by the package's).
  dh_makeshlibs -p"$package" -V"$package (>= $version)" -- -v"$version"
done <debian/packages
dh_shlibdeps
dh_installdeb
while read -r package component version; do
  dh_gencontrol -p"$package" -- -v"$version"
done <debian/packages
dh_md5sums
mkdir "$work/built"
dh_builddeb --destdir="$work/built"
# The debug symbols' packages apart, so that the directory's *.deb are the
# packages a machine installs.
mkdir -p "$out/dbgsym"
for deb in "$work"/built/*.deb; do
  case $deb in
    *-dbgsym_*) mv "$deb" "$out/dbgsym/" ;;
    *) mv "$deb" "$out/" ;;
  esac
done
