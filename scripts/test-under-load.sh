#!/usr/bin/env bash
# Runs CI's whole run (bash .ci/run) while stress-ng keeps every core of the machine busy, as on a
# shared CI machine: a test that passes only on an idle machine fails here. Prints how long the
# run took; its status is the run's.
#   bash scripts/test-under-load.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh stress-ng
cores=$(nproc)
stress-ng --cpu "$cores" --cpu-load 100 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT
started=$SECONDS
status=0
bash .ci/run || status=$?
echo "test-under-load: .ci/run ended with status $status after $((SECONDS - started)) s beside" \
  "stress-ng on $cores cores"
exit "$status"
