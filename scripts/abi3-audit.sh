#!/usr/bin/env bash
# Checks that the extension installed in build/venv-python3 is a true abi3
# module: its wheel tag must be abi3, and abi3audit must find no symbol
# outside the stable ABI of the tagged minimum version.
set -euo pipefail
cd "$(dirname "$0")/.."
vpy=build/venv-python3/bin/python
site=$("$vpy" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
tag=$(sed -n 's/^Tag: //p' "$site"/tovrin_auth-*.dist-info/WHEEL)
case "$tag" in
  cp3*-abi3-*) ;;
  *) echo "wheel tag is not abi3: $tag"; exit 1 ;;
esac
minimum=$(echo "$tag" | sed -E 's/^cp3([0-9]+)-.*/3.\1/')
build/venv-python3/bin/abi3audit --strict --summary --assume-minimum-abi3 "$minimum" \
  "$site"/tovrin_auth/_tovrin*.abi3.so
