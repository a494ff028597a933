#!/usr/bin/env bash
# Builds everything and runs every test: the core's GoogleTest suite, then the
# same suite under sanitizers, short fuzzing runs, the Python suite under
# CPython and under PyPy, the type stub against the module, and the repaired
# wheels, each tested in a fresh environment.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

echo "== core (GoogleTest)"
bash scripts/build-core.sh core
ctest --test-dir build/core -j"$(nproc)" --output-on-failure

echo "== core under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build-core.sh asan -DTOVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/asan -j"$(nproc)" --output-on-failure

echo "== fuzzing (libFuzzer, short bounded runs)"
bash scripts/fuzz.sh "${TOVRIN_FUZZ_SECONDS:-20}"

if [ -f pyproject.toml ]; then
  for py in python3 pypy3; do
    echo "== python ($py)"
    bash scripts/python-env.sh "$py"
    "build/venv-$py/bin/python" -m pytest -q tests/python
    if [ "$py" = python3 ]; then
      bash scripts/abi3-audit.sh
      echo "== types (stubtest, mypy --strict)"
      bash scripts/typecheck.sh
    fi
  done
  echo "== wheels (auditwheel)"
  bash scripts/wheel.sh
  bash scripts/wheel-test.sh
fi
