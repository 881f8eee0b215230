#!/usr/bin/env bash
# Fails, naming each place, when a tracked C++ file is not formatted as the root .clang-format
# says. `clang-format -i <file>` fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 --no-run-if-empty clang-format --dry-run -Werror
