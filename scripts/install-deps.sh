#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; skips what is there.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config ccache lld
  qtbase5-dev libssh-dev libargon2-dev libssl-dev libsecret-1-dev freerdp2-dev libx11-dev libxtst-dev libpq-dev
  libsimdjson-dev
  xvfb xauth xdotool xclip openbox imagemagick python3 python3-cryptography
  freerdp2-shadow-x11 freerdp2-x11 winpr-utils openssl x11-xkb-utils
  postgresql openssh-server openssh-client putty-tools iputils-ping fping iproute2 curl fonts-dejavu-core fonts-noto-color-emoji fonts-droid-fallback
  dbus gnome-keyring libsecret-tools python3-dbus python3-gi
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev xz-utils wine64 wine icoutils
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
