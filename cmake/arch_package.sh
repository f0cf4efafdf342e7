#!/bin/sh
# Makes the Arch package with makepkg from packaging/PKGBUILD and a staged tree, into OUT.
# makepkg refuses root: as root it runs as nobody, in a folder that user owns. It writes that
# folder's path into the package (.BUILDINFO), so the folder is the same for every tree of one
# builder, and nobody else can have made it: root's is in /run, where only root makes folders,
# and a user's in their home. One package is made there at a time: the lock is on the folder
# that holds it, and goes with the process that holds it.
# Usage: arch_package.sh STAGED PKGBUILD ARCH SOURCE_DATE_EPOCH PACKAGER OUT
set -eu
staged=$1 pkgbuild=$2 arch=$3 time=$4 packager=$5 out=$6

if [ "$(id -u)" -eq 0 ]; then
  base=/run work=/run/quorvane-makepkg-$arch
  set -- setpriv --reuid=65534 --regid=65534 --clear-groups --
else
  base=$HOME work=$HOME/.quorvane-makepkg-$arch
  set --
fi
exec 9<"$base"
flock --timeout 600 9

rm -rf "$work"
mkdir -p "$work/staged" "$work/out"
cp -a "$staged/." "$work/staged/"
cp "$pkgbuild" "$work/"
# Arch's own settings, for the processor built for, with nothing more done to the files: the
# port is stripped already, and its manual page compressed.
cat >"$work/makepkg.conf" <<SETTINGS
source /etc/makepkg.conf
CARCH=$arch
OPTIONS=(!strip docs libtool staticlibs emptydirs !zipman purge !debug !lto)
PKGEXT=.pkg.tar.zst
SETTINGS
[ $# -eq 0 ] || chown -R 65534:65534 "$work"

if ! (cd "$work" && "$@" env HOME="$work" QUORVANE_STAGED="$work/staged" SOURCE_DATE_EPOCH="$time" \
        PACKAGER="$packager" BUILDDIR="$work/build" PKGDEST="$work/out" SRCDEST="$work/sources" LOGDEST="$work" \
        makepkg --config "$work/makepkg.conf" --nodeps --force --noconfirm --noprogressbar) >"$work.log" 2>&1; then
  cat "$work.log" >&2
  rm -rf "$work" "$work.log"
  exit 1
fi
cp "$work"/out/*.pkg.tar.zst "$out/"
rm -rf "$work" "$work.log"
