#!/usr/bin/env bash
# Idle cost of the connection thread, measured on keyslate-scan (the thread without the window):
#  1. CPU time over 60 s with a connected Mifare-frame reader (the emulator on a pseudo-terminal)
#     and no card on it;
#  2. with no reader at all: CPU time and every return from poll of each thread, which should be
#     the 5 s reconnect timer and nothing else.
# Usage: measure_idle.sh [BUILD_DIR] [SECONDS]; needs strace for part 2.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
emu=$build/tools/reader-emu/keyslate-reader-emu
scan=$build/tools/keyslate-scan/keyslate-scan
export GSETTINGS_BACKEND=memory GSETTINGS_SCHEMA_DIR=$build/schemas
tick=$(getconf CLK_TCK)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure_cpu() { # PID LABEL
    local before after
    before=$(cpu_ticks "$1")
    sleep "$seconds"
    after=$(cpu_ticks "$1")
    awk -v d=$((after - before)) -v t="$tick" -v s="$seconds" -v l="$2" \
        'BEGIN { printf "%s: %.2f s CPU in %d s = %.3f %% of one core\n", l, d / t, s, 100 * d / t / s }'
}

# 1. A connected Mifare reader without a card.
mkfifo "$work/emu-in"
"$emu" --model "Q-7 USB MF" --pty --quiet < "$work/emu-in" > "$work/emu-out" &
exec 3> "$work/emu-in"
for _ in $(seq 50); do [ -s "$work/emu-out" ] && break; sleep 0.1; done
pty=$(head -n1 "$work/emu-out")
"$scan" --port "comport:$pty" --model "Q-7 USB MF" --seconds $((seconds + 10)) > "$work/scan-out" &
scan_pid=$!
sleep 3
grep -q '^connected' "$work/scan-out" || { echo "the reader did not connect" >&2; exit 1; }
measure_cpu "$scan_pid" "connected Mifare reader, no card"
kill "$scan_pid"; wait "$scan_pid" 2>/dev/null || true
echo quit >&3; exec 3>&-

# 2. No reader: the port does not exist.
if ! command -v strace > /dev/null; then
    echo "strace is missing: wake-ups not counted" >&2
    exit 0
fi
strace -f -qq -e trace=poll,ppoll,rt_sigtimedwait -o "$work/trace" \
    "$scan" --port comport:/dev/keyslate-no-such-reader --seconds $((seconds + 5)) > /dev/null 2>&1 &
strace_pid=$!
sleep 2
scan_pid=$(pgrep -P "$strace_pid" -x keyslate-scan)
measure_cpu "$scan_pid" "no reader"
wait "$strace_pid" || true
echo "no reader: system calls that wait, per thread, over $((seconds + 5)) s:"
sed -n 's/^\([0-9]*\) *\([a-z_]*\)(.*/\1 \2/p' "$work/trace" | sort | uniq -c |
    awk '{ printf "  thread %s: %d x %s\n", $2, $1, $3 }'
echo "  poll timeouts asked (ms) by the connection thread:"
sed -n 's/^[0-9]* *poll(.*\], [0-9]*, \(-\?[0-9]*\)).*/\1/p' "$work/trace" | tr '\n' ' ' | fold -w 100 | sed 's/^/    /'
echo
