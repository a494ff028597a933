#!/usr/bin/env bash
# Holds the type stub to the module installed in build/venv-python3 with
# mypy's stubtest (every name, parameter, parameter kind and default), and
# type-checks examples/quickstart.py strictly against the installed package,
# as a user's type checker sees it, for the oldest CPython the wheel serves.
# CPython only: stubtest imports the module into mypy's own interpreter, and
# mypy does not run on PyPy 3.9. tests/python/test_stub.py checks the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
# stubtest keeps its cache in the working directory.
(cd build && venv-python3/bin/python -m mypy.stubtest tovrin_auth)
MYPY_CACHE_DIR=build/.mypy_cache build/venv-python3/bin/mypy --strict --python-version 3.10 \
  examples/quickstart.py
