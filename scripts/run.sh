#!/usr/bin/env bash
# Installs what KeySlate needs, builds it and starts it from the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEYSLATE_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
export GSETTINGS_SCHEMA_DIR=$build/schemas
# The icon theme finds the program's icon in the build tree too.
export XDG_DATA_DIRS=$build/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
# Without a dconf service settings would silently not persist; the keyfile backend keeps them.
if [ -z "${GSETTINGS_BACKEND:-}" ] && ! gdbus call --session --dest ca.desrt.dconf \
     --object-path /ca/desrt/dconf/Writer/user --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
  export GSETTINGS_BACKEND=keyfile
fi
exec "$build/src/keyslate" "$@"
