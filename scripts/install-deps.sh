#!/usr/bin/env bash
# Installs every Debian package that building, running and testing KeySlate needs.
# Idempotent: when everything is present it only checks and returns quickly.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config gettext
  libgtkmm-4.0-dev libglibmm-2.68-dev libsqlitecpp-dev libsqlite3-dev
  libudev-dev libpcsclite-dev libglib2.0-bin libglib2.0-dev-bin
  libxkbcommon-dev libxkbcommon-x11-dev xkb-data libwayland-dev
  libgsound-dev sound-theme-freedesktop libsystemd-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  umockdev libumockdev-dev gir1.2-umockdev-1.0
  pcscd vsmartcard-vpcd pcsc-tools
  xvfb xauth x11-utils xclip imagemagick xdotool x11-xkb-utils
  desktop-file-utils appstream iproute2 util-linux python3 dbus-daemon
  mutter xwayland sway python3-dbusmock dconf-cli dconf-gsettings-backend
  nlohmann-json3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
