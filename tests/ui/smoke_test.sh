#!/usr/bin/env bash
# Starts keyslate under Xvfb with a fresh configuration folder whose parents do not exist yet,
# waits for its window, checks that a second start presents the same window, and ends it.
set -euo pipefail
exe=$1
build=$2
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/new/config
export GTK_A11Y=none GSK_RENDERER=cairo
pid=

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
exe=$1; work=$2; build=$3
# A data folder that cannot be created ends the program with status 255 and a message.
touch "$work/file"
set +e
XDG_CONFIG_HOME=$work/file/config "$exe" 2>"$work/err"
status=$?
set -e
[ $status -eq 255 ] || { echo "status $status instead of 255"; exit 1; }
grep -q "^Failed to create folder \"$work/file/config/keyslate\"$" "$work/err" || { cat "$work/err"; exit 1; }

count_windows() { xwininfo -root -tree 2>/dev/null | grep -c '"Key Slate"' || true; }

# A database that cannot be opened is reported, naming the file and the reason, on standard error
# and in a window that stays until it is closed; the program then ends with a failure status.
mkdir -p "$work/bad/keyslate"
head -c 4096 /dev/urandom >"$work/bad/keyslate/keyslate.db"
XDG_CONFIG_HOME=$work/bad "$exe" >"$work/bad.out" 2>&1 &
bad=$!
for _ in $(seq 1 100); do
  [ "$(count_windows)" -ge 1 ] && break
  sleep 0.1
done
[ "$(count_windows)" -eq 1 ] || { echo "no error window"; cat "$work/bad.out"; exit 1; }
grep -qF "The formats database \"$work/bad/keyslate/keyslate.db\" cannot be opened: file is not a database" \
  "$work/bad.out" || { echo "the error does not name the file"; cat "$work/bad.out"; exit 1; }
kill -0 $bad || { echo "ended without waiting for the window"; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$(xdotool search --name 'Key Slate' | head -1)"
xdotool key Return
set +e
wait $bad
status=$?
set -e
[ $status -eq 1 ] || { echo "status $status after the error window, not 1"; cat "$work/bad.out"; exit 1; }
if grep -q "without a transient parent" "$work/bad.out"; then echo "a dialog without its parent"; exit 1; fi
for _ in $(seq 1 50); do [ "$(count_windows)" -eq 0 ] && break; sleep 0.1; done

"$exe" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  [ "$(count_windows)" -ge 1 ] && break
  kill -0 $pid 2>/dev/null || { echo "keyslate ended early"; cat "$work/out"; exit 1; }
  sleep 0.1
done
[ "$(count_windows)" -ge 1 ] || { echo "no window titled Key Slate"; cat "$work/out"; exit 1; }
# A second start hands over to the running instance and ends; the window stays single.
timeout 20 "$exe" >>"$work/out" 2>&1
sleep 0.5
n=$(count_windows)
[ "$n" -eq 1 ] || { echo "$n windows after a second start"; exit 1; }
kill -0 $pid || { echo "first instance gone"; exit 1; }
if command -v import >/dev/null; then import -window root "$build/keyslate-smoke.png" || true; fi
kill -TERM $pid
wait $pid || true
INNER
chmod +x "$work/inner.sh"
dbus-run-session -- xvfb-run -a -n 180 -s "-screen 0 1024x768x24" "$work/inner.sh" "$exe" "$work" "$build"

[ -d "$XDG_CONFIG_HOME/keyslate" ] || { echo "data folder missing"; exit 1; }
log=$XDG_CONFIG_HOME/keyslate/keyslate.log
# Logging is off until the settings turn it on, so nothing may have been written.
if [ -e "$log" ] && [ -s "$log" ]; then echo "log not empty"; exit 1; fi
echo "smoke test passed"
