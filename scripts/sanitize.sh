#!/usr/bin/env bash
# Builds the whole project under sanitizers and runs its tests there.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer (no recovery), every test
#   scripts/sanitize.sh tsan   ThreadSanitizer, the tests of the threaded code: connection thread,
#                              search thread, PC/SC monitor, typing thread and the window
# The build trees are ./build-asan and ./build-tsan; extra arguments go to ctest (-R, -j ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
case $mode in
  asan) flags=address,undefined ;;
  tsan) flags=thread ;;
  *) echo "usage: $0 asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac
bash "$root/scripts/install-deps.sh"
build=$root/build-$mode
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DKEYSLATE_SANITIZE=$flags \
      -DKEYSLATE_BENCHMARKS=OFF -DKEYSLATE_DOCS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

supp=$root/tests/support
# Leaks are looked for in the project's code; the toolkit and GLib keep caches and type data to
# the end of the process by design, which the suppressions name. Tests that preload umockdev put
# it before the sanitizer's runtime, which is harmless here. Leak stacks are taken the slow way:
# the fast unwinder loses them in libraries built without frame pointers, and a suppression by
# library then cannot match.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0:strict_string_checks=1:suppressions=$supp/asan.supp:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp
cd "$build"
if [ "$mode" = tsan ]; then
  ctest --output-on-failure -j"$(nproc)" --timeout 900 \
        -R '^(connect|search|pcsc)\.|TypingThread|keyslate_ui_(keyboard_)?tests' "$@"
else
  ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@"
fi
