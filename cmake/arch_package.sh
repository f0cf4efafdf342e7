#!/bin/sh
# Makes the Arch package with makepkg, of a staged tree and with what the AUR recipe RECIPE says
# of it, into OUT; and the recipe's .SRCINFO beside it.
# makepkg refuses root: as root it runs as nobody, in a folder that user owns. It writes that
# folder's path into the package (.BUILDINFO), so the folder is the same for every tree of one
# builder, and nobody else can have made it: root's is in /run, where only root makes folders,
# and a user's in their home. One package is made there at a time: the lock is on the folder
# that holds it, and goes with the process that holds it.
# Usage: arch_package.sh STAGED RECIPE ARCH SOURCE_DATE_EPOCH PACKAGER OUT
set -eu
staged=$1 recipe=$2 arch=$3 time=$4 packager=$5 out=$6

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
cp "$recipe" "$work/recipe"
# The recipe's every field, and the files staged for the other packages in place of its build
# from the release: the package step builds the port once, for all of them.
cat >"$work/PKGBUILD" <<'RECIPE'
. "$startdir/recipe"
source=() sha256sums=()
unset -f build check
package() {
    cp -a "$QUORVANE_STAGED/." "$pkgdir/"
}
RECIPE
# Arch's own settings, for the processor built for, with nothing more done to the files: the
# port is stripped already, and its manual page compressed.
cat >"$work/makepkg.conf" <<SETTINGS
source /etc/makepkg.conf
CARCH=$arch
OPTIONS=(!strip docs libtool staticlibs emptydirs !zipman purge !debug !lto)
PKGEXT=.pkg.tar.zst
SETTINGS
[ $# -eq 0 ] || chown -R 65534:65534 "$work"
# Both of makepkg's runs keep to the work folder.
set -- "$@" env HOME="$work" BUILDDIR="$work/build" PKGDEST="$work/out" SRCDEST="$work/sources" \
  makepkg --config "$work/makepkg.conf"

if ! (cd "$work" && QUORVANE_STAGED="$work/staged" SOURCE_DATE_EPOCH="$time" PACKAGER="$packager" LOGDEST="$work" \
        "$@" --nodeps --force --noconfirm --noprogressbar &&
      "$@" -p recipe --printsrcinfo >"$work/out/.SRCINFO") >"$work.log" 2>&1; then
  cat "$work.log" >&2
  rm -rf "$work" "$work.log"
  exit 1
fi
cp "$work"/out/*.pkg.tar.zst "$out/"
cp "$work/out/.SRCINFO" "$(dirname "$recipe")/"
rm -rf "$work" "$work.log"
