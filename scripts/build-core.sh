#!/usr/bin/env bash
# Configures and builds the core and its tests into build/<name> (default: core).
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-core}; shift || true
cmake -S . -B "build/$name" -G Ninja -DTOVRIN_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "build/$name" -j"$(nproc)"
