#!/usr/bin/env bash
# Builds the launcher (release), installs it stripped into a folder of its own outside the build
# tree, puts it into the application menu (quor-zunt.desktop) and starts it from there, so a
# rebuild never touches the player's data kept beside it.
#   bash scripts/run.sh [-j N] [launcher arguments...]
# -j N: build jobs (default: all cores). QZ_PREFIX: where to install (default
# ~/.local/opt/quor-zunt: the launcher and its module in bin/, its icons in share/icons/).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
case "${1:-}" in
  -j) jobs=$2; shift 2 ;;
  -j*) jobs=${1#-j}; shift ;;
esac
prefix=${QZ_PREFIX:-$HOME/.local/opt/quor-zunt}
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target quor-launcher
cmake --install build/release --prefix "$prefix" --strip >/dev/null
bash scripts/install-menu-entry.sh "$prefix"
exec "$prefix/bin/quor-launcher" "$@"
