#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 20) on a scratch copy of its seed corpus. Exits non-zero on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_BUILD_FUZZERS=ON >/dev/null
cmake --build build/fuzz -j"$(nproc)"
for target in json_value records base64 rfc3339 canonical; do
  work="build/fuzz/corpus-$target"
  mkdir -p "$work"
  cp -n core/fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
  log="build/fuzz/$target.log"
  echo "fuzz_$target: ${secs}s"
  if ! "build/fuzz/core/fuzz/fuzz_$target" -max_total_time="$secs" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/$target-" "$work" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$target found a failure"
    exit 1
  fi
  grep -E 'stat::number_of_executed_units' "$log" || true
done
