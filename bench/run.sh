#!/usr/bin/env bash
# Builds the CPython environment with the package, adds the benchmark peers
# and runs the benchmarks. Arguments go to bench.py (--quick, --readme, --only).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/python-env.sh python3
vpy=build/venv-python3/bin/python
if ! cmp -s bench/requirements.txt build/venv-python3/.bench-requirements; then
  "$vpy" -m pip install -q --disable-pip-version-check -r bench/requirements.txt
  cp bench/requirements.txt build/venv-python3/.bench-requirements
fi
exec "$vpy" bench/bench.py "$@"
