#!/usr/bin/env bash
# Installs the udev component into a temporary root and checks that udev would find the rule
# where it reads rules shipped with packages.
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr --component udev >/dev/null
rule=$dest/usr/lib/udev/rules.d/70-keyslate-uinput.rules
[ -f "$rule" ] || { echo "missing $rule"; exit 1; }
grep -Eq '^KERNEL=="uinput", SUBSYSTEM=="misc",.* TAG\+="uaccess"' "$rule" || { echo "no uaccess rule for uinput"; exit 1; }
grep -q 'OPTIONS+="static_node=uinput"' "$rule" || { echo "rule misses the static node"; exit 1; }
echo "udev rule ok"
