#!/usr/bin/env bash
# Installs the repaired wheel from dist/ into a new virtual environment
# outside the checkout, for each interpreter named (default: python3 pypy3),
# with nothing but the test suite's requirements beside it, and runs a copy of
# the Python suite there together with tests/wheel, which checks that the
# package, its libsodium and its libargon2 all come from that environment.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
pythons=("$@")
((${#pythons[@]})) || pythons=(python3 pypy3)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

for py in "${pythons[@]}"; do
  echo "== wheel test ($py)"
  work="$root/$py"
  "$py" -m venv "$work/venv"
  vpy="$work/venv/bin/python"
  pip=("$vpy" -m pip install -q --disable-pip-version-check)
  "${pip[@]}" -r tests/python/requirements.txt
  # What the README tells users; pip picks the wheel made for this interpreter.
  "${pip[@]}" --no-index --only-binary :all: --find-links dist tovrin_auth
  cp -r tests "$work/tests"
  (cd "$work" && TOVRIN_CHECKOUT="$checkout" \
     "$vpy" -m pytest -q -p no:cacheprovider tests/python tests/wheel)
done
