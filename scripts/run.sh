#!/usr/bin/env bash
# Builds the launcher (release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target quor-launcher
exec build/release/quor-launcher "$@"
