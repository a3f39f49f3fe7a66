#!/usr/bin/env bash
# Installs what KeySlate needs, builds it and starts it from the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEYSLATE_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
# Only what the window uses: the tests and benchmarks are scripts/test.sh's to build, and a new
# user should not wait for them.
bash "$root/scripts/build.sh" keyslate keyslate_schema keyslate_catalogues keyslate_desktop_data keyslate_build_icon
# The reader emulator of the walk-through, and the manual where the tools to render it are
# present (Help opens the manual's source text until then), follow once the window is up.
later=(keyslate-reader-emu)
grep -q '^KEYSLATE_DOCS_BUILT:INTERNAL=ON' "$build/CMakeCache.txt" && later+=(keyslate_manual)
nohup nice bash "$root/scripts/build.sh" "${later[@]}" >"$build/run-later-build.log" 2>&1 &
export GSETTINGS_SCHEMA_DIR=$build/schemas
# The operator's language from the catalogues built beside the program.
export TEXTDOMAINDIR=${TEXTDOMAINDIR:-$build/locale}
# The icon theme finds the program's icon in the build tree too.
export XDG_DATA_DIRS=$build/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
# GNOME names a window, and gives it an icon, after the desktop entry of its application id, which
# it looks for in its own data folders only: a build tree gets a user entry of its own, hidden from
# the application grid, unless a package has installed the real one.
if [ -n "${HOME:-}" ] && [ ! -e /usr/share/applications/org.keyslate.KeySlate.desktop ] \
   && [ ! -e /usr/local/share/applications/org.keyslate.KeySlate.desktop ]; then
  apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
  if mkdir -p "$apps" 2>/dev/null; then
    sed -e "s|^Exec=.*|Exec=bash \"$root/scripts/run.sh\"|" \
        -e "s|^Icon=.*|Icon=$build/share/icons/hicolor/scalable/apps/org.keyslate.KeySlate.svg|" \
        "$build/packaging/org.keyslate.KeySlate.desktop" > "$apps/org.keyslate.KeySlate.desktop.tmp" &&
      echo "NoDisplay=true" >> "$apps/org.keyslate.KeySlate.desktop.tmp" &&
      mv "$apps/org.keyslate.KeySlate.desktop.tmp" "$apps/org.keyslate.KeySlate.desktop"
  fi
fi
# Without a dconf service settings would silently not persist; the keyfile backend keeps them.
if [ -z "${GSETTINGS_BACKEND:-}" ] && ! gdbus call --session --dest ca.desrt.dconf \
     --object-path /ca/desrt/dconf/Writer/user --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
  export GSETTINGS_BACKEND=keyfile
fi
exec "$build/src/keyslate" "$@"
