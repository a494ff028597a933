#!/usr/bin/env bash
# Installs what is missing, builds and installs the package into
# build/venv-python3, and runs examples/quickstart.py with a scratch data
# directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/python-env.sh python3
export TOVRIN_HOME="${TOVRIN_HOME:-$PWD/build/quickstart-home}"
build/venv-python3/bin/python examples/quickstart.py
