#!/usr/bin/env bash
# The packages' file lists (debian/*.install) cover what `cmake --install` installs, each file
# once, and name nothing it does not install. The catalogues are added by debian/rules; the
# manuals and man pages only when this build makes them.
#   install_manifest_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) > "$dest.list"
trap 'rm -rf "$dest" "$dest.list"' EXIT
status=0
declare -A owner
for pkg in keyslate keyslate-tools; do
  while read -r pattern; do
    [ -n "$pattern" ] || continue
    matched=0
    while read -r file; do
      # shellcheck disable=SC2053  # the pattern is a glob on purpose, as dh_install reads it
      if [[ $file == $pattern ]]; then
        matched=1
        if [ -n "${owner[$file]:-}" ]; then
          echo "$file is in both ${owner[$file]} and $pkg"; status=1
        fi
        owner[$file]=$pkg
      fi
    done < "$dest.list"
    if [ $matched -eq 0 ]; then
      case $pattern in
        usr/share/doc/*|usr/share/man/*) ;;  # not built without the documentation tools
        *) echo "debian/$pkg.install names $pattern, which is not installed"; status=1 ;;
      esac
    fi
  done < "$src/debian/$pkg.install"
done
while read -r file; do
  case $file in
    usr/share/locale/*/LC_MESSAGES/keyslate.mo) continue ;;  # debian/rules installs these
  esac
  [ -n "${owner[$file]:-}" ] || { echo "$file is installed but in no package"; status=1; }
done < "$dest.list"
[ $status -eq 0 ] && echo "$(wc -l < "$dest.list") installed files, each in one package"
exit $status
