#!/usr/bin/env bash
# Builds the pages into frontend/build/ for the launcher's asset table: installs from the lock
# when node_modules is missing or older than the lock, then runs the page build.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build --silent
