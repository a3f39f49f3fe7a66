#!/usr/bin/env bash
# Runs the window twice on one configuration folder with the keyfile backend: what the first run
# leaves behind must be what the second run starts with.
set -euo pipefail
exe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME=$dir GSETTINGS_BACKEND=keyfile KEYSLATE_RESTART_DIR=$dir GTK_A11Y=none GSK_RENDERER=cairo
mkdir -p "$dir/keyslate"
run() { xvfb-run -a -n 140 -s "-screen 0 1024x768x24" "$exe" --gtest_filter="MainWindowRestartTest.$1"; }
run FirstRunChangesState
grep -q "^transferred=7$" "$dir/glib-2.0/settings/keyfile" || { cat "$dir/glib-2.0/settings/keyfile"; exit 1; }
run SecondRunFindsIt
