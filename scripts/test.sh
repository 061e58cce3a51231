#!/usr/bin/env bash
# Installs what is missing, builds the suite twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both,
# with a bounded fuzz run of the RPC decoders between them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --no-tests=error)
}

run build

# A bounded fuzz run of the RPC decoders (libFuzzer under clang, with the
# sanitizers): a fixed number of inputs from a fixed seed.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNTX_RPC_FUZZER=ON -DNTX_SANITIZE=ON -DNTX_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target rpc_fuzz
bash cmake/run-test.sh build-fuzz/bin/rpc_fuzz -runs=2000000 -seed=1 -print_final_stats=1 2>&1 | tail -n 3

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run build-asan -DNTX_SANITIZE=ON -DNTX_BENCHMARKS=OFF
