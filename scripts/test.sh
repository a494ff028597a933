#!/usr/bin/env bash
# Builds everything and runs every test: the core's GoogleTest suite, then the
# same suite under sanitizers, short fuzzing runs, the Python suite under
# CPython and under PyPy, the type stub against the module, and the repaired
# wheels, each tested in a fresh environment.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

echo "== layers and formatting"
bash scripts/check-layers.sh
bash scripts/format.sh --check

echo "== core (GoogleTest)"
bash scripts/build-core.sh core
ctest --test-dir build/core -j"$(nproc)" --output-on-failure

echo "== core under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build-core.sh asan -DTOVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/asan -j"$(nproc)" --output-on-failure

echo "== fuzzing (libFuzzer, short bounded runs)"
bash scripts/fuzz.sh "${TOVRIN_FUZZ_SECONDS:-20}"

if [ -f pyproject.toml ]; then
  # The abi3 module also on the other CPython versions it is declared for,
  # where this machine has them (pyenv's versions).
  others=()
  for v in 3.10 3.12 3.13; do
    exe=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$v".*/bin/python"$v" 2>/dev/null | tail -n 1 || true)
    if [ -n "$exe" ]; then others+=("$exe"); else echo "== python $v: not on this machine"; fi
  done
  for py in python3 pypy3 "${others[@]}"; do
    echo "== python ($py)"
    bash scripts/python-env.sh "$py"
    "build/venv-$(basename "$py")/bin/python" -m pytest -q tests/python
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
