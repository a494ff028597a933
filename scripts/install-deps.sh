#!/usr/bin/env bash
# Installs what a fresh machine lacks; does nothing when all is there.
set -euo pipefail

debs=(build-essential cmake ninja-build pkg-config libsodium-dev libargon2-dev
      libgtest-dev googletest pypy3 pypy3-dev pypy3-venv clang-19 libclang-rt-19-dev
      clang-format-19)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
