#!/usr/bin/env bash
# Soak run: CARDS cards (default 10000) through the window's clipboard path under Xvfb, from
# emulated text and Mifare-frame readers on a pseudo-terminal and over TCP, with faults injected
# at random; prints resident memory and descriptors every 500 cards and the totals at the end.
#   scripts/soak.sh [CARDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEYSLATE_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
cmake --build "$build" --target keyslate_soak >/dev/null
export KEYSLATE_SOAK_CARDS=${1:-10000}
export GSETTINGS_BACKEND=memory GSETTINGS_SCHEMA_DIR=$build/schemas GTK_A11Y=none GSK_RENDERER=cairo
xvfb-run -a -s "-screen 0 1024x768x24" "$build/tests/soak/keyslate_soak"
