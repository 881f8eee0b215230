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
# Line tables only (-g1): a sanitizer's report needs no more, and full debug information costs a
# sixth of the compile time and most of the link time. The benchmarks never run here: not built.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQZ_SANITIZE=ON -DQZ_WERROR=ON -DQZ_BENCH=OFF
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

bash scripts/fuzz.sh
