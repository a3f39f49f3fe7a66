#!/usr/bin/env bash
# Copies the screenshots the test suite takes (under Xvfb, into the build tree) into the shots the
# AppStream metainfo names, cut to the window: the rest of the virtual screen is black.
#   data/screenshots/update.sh BUILD_DIR [BUILD_DIR...]   (the first tree holding a shot wins)
# Look at the results before committing them, then publish them at https://keyslate.org/screenshots/
# and correct the sizes in packaging/org.keyslate.KeySlate.metainfo.xml if they changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
shots=(
  "keyslate-window.png:keyslate-transfer.png"
  "keyslate-formats.png:keyslate-formats.png"
  "keyslate-format-dialog.png:keyslate-format-dialog.png"
  "keyslate-settings-0-general.png:keyslate-settings.png"
)
for pair in "${shots[@]}"; do
  from=${pair%%:*} to=${pair#*:} found=
  for build in "$@"; do
    if [ -f "$build/$from" ]; then found=$build/$from; break; fi
  done
  [ -n "$found" ] || { echo "no $from in $*" >&2; exit 1; }
  convert "$found" -bordercolor black -border 1 -trim +repage -strip "$here/$to"
  echo "$to $(identify -format '%wx%h' "$here/$to") from $found"
done
