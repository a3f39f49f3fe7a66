#!/usr/bin/env bash
# Installs into a temporary prefix and checks the files a desktop needs.
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/keyslate \
         usr/share/applications/org.keyslate.KeySlate.desktop \
         usr/share/icons/hicolor/scalable/apps/org.keyslate.KeySlate.svg; do
  [ -e "$dest/$f" ] || { echo "missing $f"; exit 1; }
done
desktop-file-validate "$dest/usr/share/applications/org.keyslate.KeySlate.desktop"
echo "install layout ok"
