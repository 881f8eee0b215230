#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for QZ_FUZZ_SECONDS (default 30)
# from its seed corpus in tests/fuzz/<target>/. Fails on the first crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QZ_FUZZ_SECONDS:-30}
# g++ 12's standard library only offers std::expected when __cpp_concepts says C++20 concepts;
# clang implements what <expected> uses but reports an older value. Clang 16, because clang 14
# cannot destroy a std::expected or std::variant of non-trivial types from that library.
flags="-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -fsanitize=fuzzer-no-link,address,undefined"
CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQZ_FUZZ=ON -DQZ_TESTS=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=$(find src -name '*_fuzz.cpp' -exec basename {} .cpp \; | sort)
[ -n "$targets" ] || { echo "fuzz: no targets"; exit 0; }
cmake --build build/fuzz -j "$(nproc)" --target $targets
for t in $targets; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fuzz/$t" ] && seeds=("tests/fuzz/$t")
  echo "fuzz: $t for ${seconds}s"
  build/fuzz/$t -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=0 "$corpus" "${seeds[@]}" 2>build/fuzz/$t.log \
    || { tail -50 build/fuzz/$t.log; exit 1; }
  grep -E '^Done|^#[0-9]+.*DONE' build/fuzz/$t.log | tail -1 || true
done
