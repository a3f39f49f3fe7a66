#!/usr/bin/env bash
# Configures and builds KeySlate into ./build (or $KEYSLATE_BUILD_DIR): every target, or only
# the targets named as arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KEYSLATE_BUILD_DIR:-$root/build}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# Line tables only (-g1): enough for the stack of a crash or a sanitizer's report, and the window's
# sources (gtkmm's templates) compile in half the time of full debug information. Unity builds
# compile each target's sources in groups, so the headers they share are read once a group rather
# than once a file: a fresh build takes about half the time on two cores.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
