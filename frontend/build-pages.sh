#!/usr/bin/env bash
# Builds the pages for the launcher's asset table into <folder> (an absolute path; each build tree
# keeps its own): installs from the lock when node_modules is missing or older than the lock, then
# runs the page build.
#   bash frontend/build-pages.sh <folder>
set -euo pipefail
export QZ_PAGES_OUT=$1
cd "$(dirname "$0")"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build --silent
