#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side, as many at once as there are
# cores, each from its seed corpus in tests/fuzz/<target>/. The whole stage shares one time budget,
# QZ_FUZZ_BUDGET seconds (default 180): the targets are split into rounds of one target a core, and
# each round gets an equal share, so adding a target never lengthens the stage. Fails on a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
budget=${QZ_FUZZ_BUDGET:-180}
jobs=$(nproc)
# clang 16: older ones lack the conditionally trivial special members that std::expected needs.
# g++ 12's standard library only offers std::expected when __cpp_concepts says C++20 concepts;
# clang 16 implements what <expected> uses but reports an older value.
flags="-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -fsanitize=fuzzer-no-link,address,undefined"
# Unoptimised, with line tables only: a crash's stack needs no more, and the build is most of the
# stage's time (-O2 with full debug information took four times as long to build, -O1 twice as
# long), while the targets run for a fixed time whatever their speed.
opt="-O0 -gline-tables-only -DNDEBUG"
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" \
  -DQZ_FUZZ=ON -DQZ_TESTS=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=$(find src -name '*_fuzz.cpp' -exec basename {} .cpp \; | sort)
[ -n "$targets" ] || { echo "fuzz: no targets"; exit 0; }
cmake --build build/fuzz -j "$jobs" --target $targets

count=$(echo "$targets" | wc -w)
rounds=$(( (count + jobs - 1) / jobs ))
seconds=$(( budget / rounds ))
[ "$seconds" -ge 5 ] || seconds=5
echo "fuzz: $count targets, $jobs at once, ${seconds}s each (budget ${budget}s)"

run_one() {
  local t=$1 seconds=$2
  local corpus=build/fuzz/corpus/$t seeds=()
  mkdir -p "$corpus"
  [ -d "tests/fuzz/$t" ] && seeds=("tests/fuzz/$t")
  if build/fuzz/$t -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=0 \
      "$corpus" "${seeds[@]}" 2>build/fuzz/$t.log; then
    echo "fuzz: $t: $(grep -E '^Done|^#[0-9]+.*DONE' build/fuzz/$t.log | tail -1)"
  else
    echo "fuzz: $t FAILED"; tail -50 build/fuzz/$t.log; return 1
  fi
}
export -f run_one
echo "$targets" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds"
