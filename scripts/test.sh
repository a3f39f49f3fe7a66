#!/usr/bin/env bash
# Installs what the tests need, builds KeySlate and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEYSLATE_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
cd "$build"
# Most tests spend their time waiting (for a reader's answer or its timeout, a child process, the
# display) rather than computing: two at a time per processor keeps the processors busy.
ctest --output-on-failure -j"$((2 * $(nproc)))" --timeout 600
