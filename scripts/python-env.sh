#!/usr/bin/env bash
# Makes build/venv-<python> (python3, pypy3, or the path of an interpreter,
# named by its file name), installs requirements-dev.txt into it and builds
# and installs the package without build isolation. Re-running is quick:
# requirements are reinstalled only when their lists change, and the package
# only when a source file changed.
set -euo pipefail
cd "$(dirname "$0")/.."
py=${1:-python3}
venv="build/venv-$(basename "$py")"
req=requirements-dev.txt
reqs=$(cat "$req" tests/python/requirements.txt)  # the list and the one it includes

if [ ! -x "$venv/bin/python" ]; then
  rm -rf "$venv"
  "$py" -m venv "$venv"
fi
vpy="$venv/bin/python"

if [ "$reqs" != "$(cat "$venv/.requirements" 2>/dev/null)" ]; then
  "$vpy" -m pip install -q --disable-pip-version-check -r "$req"
  echo "$reqs" >"$venv/.requirements"
fi

# Everything the extension is built from.
sources=$(find pyproject.toml CMakeLists.txt core/CMakeLists.txt core/*/include core/*/src \
            bindings/python -type f -not -path '*/__pycache__/*' | LC_ALL=C sort)
stamp=$(sha256sum $sources | sha256sum | cut -d' ' -f1)
if [ "$(cat "$venv/.package" 2>/dev/null)" != "$stamp" ]; then
  "$vpy" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .
  echo "$stamp" >"$venv/.package"
fi
