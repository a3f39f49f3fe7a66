#!/usr/bin/env bash
# Builds the Debian packages of KeySlate from the work tree: keyslate (the program, keyslate-format,
# keyslate-scan, data files, udev rules, manual, man pages, catalogues) and keyslate-tools (the
# reader emulator), then checks them with lintian.
#   scripts/package.sh [--install-check]
# The packages, the .changes and .buildinfo files and lintian's report land in ./build-deb (or
# $KEYSLATE_PACKAGE_DIR). --install-check then installs both packages on this machine, checks
# what they installed, purges them and checks that nothing is left (needs root; it replaces an
# installed keyslate).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${KEYSLATE_PACKAGE_DIR:-$root/build-deb}
install_check=false
for arg in "$@"; do
  case $arg in
    --install-check) install_check=true ;;
    *) echo "usage: $0 [--install-check]" >&2; exit 2 ;;
  esac
done

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

# Packaging tools and the build dependencies debian/control names.
need=()
for p in dpkg-dev debhelper fakeroot lintian; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ] || ! dpkg-checkbuilddeps "$root/debian/control" >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  [ ${#need[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  $SUDO apt-get build-dep -y -qq --no-install-recommends "$root" >/dev/null
fi

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

# A clean copy of what git knows of the work tree (tracked and new files, not ignored ones such as
# the build trees), so the package never picks up a stale build.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/keyslate-$version
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$root" && while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
  tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -

start=$(date +%s)
(cd "$src" && dpkg-buildpackage -us -uc -b -j"$(nproc)") > "$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log"; echo "dpkg-buildpackage failed" >&2; exit 1; }
echo "built in $(( $(date +%s) - start )) s"

mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$work/build.log" "$out"/
changes=$out/keyslate_${version}_${arch}.changes
for deb in "$out"/*.deb; do
  echo "== $(basename "$deb")"
  dpkg-deb -c "$deb" | awk '{print $6, $7, $8}'
done

# Lintian's verdict; the tags it still gives are explained in debian/README.packaging.
echo "== lintian"
lintian --info --display-info --fail-on error "$changes" | tee "$out/lintian.txt"
echo "lintian: $(grep -c '^[EWIP]:' "$out/lintian.txt" || true) tags, none of them an error"

if $install_check; then
  bash "$root/scripts/package-install-check.sh" "$out"/keyslate_"$version"_"$arch".deb \
       "$out"/keyslate-tools_"$version"_"$arch".deb
fi
echo "packages in $out"
