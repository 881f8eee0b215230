#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the C++ formatting, runs the pages' tests,
# builds with AddressSanitizer and UndefinedBehaviorSanitizer and warnings as errors, runs CTest,
# then runs the fuzz targets side by side within one time budget (QZ_FUZZ_BUDGET seconds,
# default 180).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

bash scripts/check-format.sh

bash frontend/run-tests.sh

jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_WERROR=ON
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

bash scripts/fuzz.sh
