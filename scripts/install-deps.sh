#!/usr/bin/env bash
# Installs every Debian package the launcher needs to build, run and test, and the packages named
# as arguments (a script's own needs beyond those, such as stress-ng for test-under-load.sh).
# Idempotent; works as root or through sudo. Never installs libboost-dev (1.74),
# which conflicts with the Boost 1.81 packages we use.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ clang-16 libclang-rt-16-dev cmake ninja-build pkg-config clang-format
  # libraries
  libgtest-dev libgmock-dev libfmt-dev nlohmann-json3-dev libssl-dev libicu-dev
  libsqlite3-dev libbrotli-dev libboost1.81-dev libcurl4-openssl-dev libtomlplusplus-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libnotify-dev libpng-dev zlib1g-dev
  # the stand-in game's window on Linux; the launcher finds the game's window through libxcb
  libx11-dev libxcb1-dev
  # peers and tools the tests drive
  sqlite3 brotli openssl minisign tinyproxy nginx coreutils chromium python3 strace
  xvfb xauth x11-utils xdotool openbox xclip xdg-utils desktop-file-utils imagemagick libglib2.0-bin util-linux
  tar gzip libarchive-tools python3-pil sox sndfile-programs pngcheck
  wine wine64 socat
  # a display of two monitors (Xvfb has one RandR output): Xorg's dummy driver, set up by xrandr
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  # desktop notifications: a notification service and a session bus without systemd
  dunst dbus-x11
  # minidump fixtures: LLVM's yaml2obj-14 and obj2yaml-14; Windows programs run under Wine
  llvm-14 gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64-win32
  python3-msgpack python3-cryptography
  # benchmarks
  hyperfine aria2
  # what the calling script asks for
  "$@"
)

# Node.js: the machine's own (which brings npm) when present, else Debian's.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
