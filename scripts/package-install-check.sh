#!/usr/bin/env bash
# Installs the KeySlate packages on this machine, checks what they put where, purges them and
# checks that nothing of them is left. Needs root; replaces an installed keyslate.
#   scripts/package-install-check.sh keyslate_VERSION_ARCH.deb keyslate-tools_VERSION_ARCH.deb
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 2; }
[ $# -ge 1 ] || { echo "usage: $0 DEB..." >&2; exit 2; }
debs=()
for d in "$@"; do debs+=("$(readlink -f "$d")"); done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export DEBIAN_FRONTEND=noninteractive
fail() { echo "FAIL: $*" >&2; exit 1; }

dpkg-query -W keyslate keyslate-tools >/dev/null 2>&1 && dpkg --purge keyslate-tools keyslate >/dev/null

# Everything outside the volatile trees; caches that triggers rewrite are compared as names only.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/tmp \
       -o -path /work -o -path /root -o -path /home -o -path /var/log -o -path /var/cache \
       -o -path /var/lib/apt -o -path /var/lib/dpkg \) -prune -o -print | LC_ALL=C sort
}
snapshot > "$tmp/before"

apt-get install -y -qq --no-install-recommends "${debs[@]}" > "$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "apt-get install"; }
echo "installed: $(dpkg-query -W -f='${Package} ${Version}  ' keyslate keyslate-tools)"

for p in keyslate keyslate-tools; do
  while IFS= read -r f; do
    [ -e "$f" ] || fail "$p lists $f, which is not there"
  done < <(dpkg -L "$p")
  echo "$p: $(dpkg -L "$p" | while read -r f; do [ -f "$f" ] && echo "$f"; done | wc -l) files"
done

# What a desktop sees of the installed program.
for f in /usr/bin/keyslate /usr/bin/keyslate-format /usr/bin/keyslate-scan /usr/bin/keyslate-reader-emu \
         /usr/share/applications/org.keyslate.KeySlate.desktop /usr/share/metainfo/org.keyslate.KeySlate.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/org.keyslate.KeySlate.svg \
         /usr/share/icons/hicolor/symbolic/apps/org.keyslate.KeySlate-symbolic.svg \
         /usr/share/doc/keyslate/keyslate.pdf /usr/share/doc/keyslate/ru/keyslate.pdf \
         /usr/lib/udev/rules.d/70-keyslate-uinput.rules /usr/lib/udev/rules.d/70-keyslate-readers.rules \
         /usr/share/man/man1/keyslate.1.gz /usr/share/man/man1/keyslate-format.1.gz \
         /usr/share/man/man1/keyslate-scan.1.gz /usr/share/man/man1/keyslate-reader-emu.1.gz; do
  [ -e "$f" ] || fail "missing $f"
done
gsettings list-schemas | grep -qx org.keyslate.KeySlate || fail "the schema was not compiled by the trigger"
[ "$(gsettings get org.keyslate.KeySlate format-id 2>/dev/null)" != "" ] || fail "the schema has no format-id"
desktop-file-validate /usr/share/applications/org.keyslate.KeySlate.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.keyslate.KeySlate.metainfo.xml >/dev/null ||
  fail "installed metainfo does not validate"
[ "$(keyslate-format --uid 00017B3039 --pattern '%.3u,%.5u' --params 'b2 w01')" = "123,12345" ] ||
  fail "keyslate-format"
keyslate-scan --help >/dev/null
keyslate-reader-emu --help >/dev/null
file_type=$(head -c 5 /usr/share/doc/keyslate/keyslate.pdf)
[ "$file_type" = "%PDF-" ] || fail "the manual is no PDF"
echo "installed files ok"

dpkg --purge keyslate-tools keyslate > "$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; fail "dpkg --purge"; }
dpkg-query -W -f='${Status}\n' keyslate 2>/dev/null | grep -q 'installed' && fail "keyslate still installed"
gsettings list-schemas | grep -qx org.keyslate.KeySlate && fail "the schema is still compiled in"
snapshot > "$tmp/after"
left=$(comm -13 "$tmp/before" "$tmp/after")
[ -z "$left" ] || { echo "$left"; fail "left behind after purge"; }
gone=$(comm -23 "$tmp/before" "$tmp/after")
[ -z "$gone" ] || { echo "$gone"; fail "removed by install and purge though not theirs"; }
echo "purged: nothing left behind"
