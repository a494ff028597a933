#!/usr/bin/env bash
# Fails when code reaches past its layer: only the crypto layer may include
# libsodium or libargon2, and no file may include another folder's private
# sources. (Which public headers a layer sees is fixed by its CMake target.)
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
if out=$(grep -rnE '#include *<(sodium|argon2)[.>/]' core bindings --include='*.[ch]pp' |
         grep -v '^core/crypto/src/'); then
  echo "crypto libraries included outside core/crypto/src:"; echo "$out"; bad=1
fi
if out=$(grep -rnE '#include *"\.\./\.\./|#include *"\.\./[a-z]+/src/' core bindings --include='*.[ch]pp'); then
  echo "private headers of another folder included:"; echo "$out"; bad=1
fi
exit $bad
