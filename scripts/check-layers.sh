#!/usr/bin/env bash
# Fails when code reaches past its layer: only the crypto layer may include
# libsodium or libargon2, only the platform layer may talk to the file system,
# and no file may include another folder's private sources. (Which public
# headers a layer sees is fixed by its CMake target.)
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
# The file system outside core/platform: the headers that declare file calls,
# the calls themselves (written ::name here), their status record, C and C++
# file streams, and std::filesystem beyond its paths. Unqualified calls slip
# through, so keep writing OS calls as ::name. Tests may do as they like.
code=(core/*/src core/*/include bindings/python/src)
headers='#include *<(fcntl\.h|sys/stat\.h|sys/file\.h|sys/mman\.h|sys/sendfile\.h|dirent\.h|ftw\.h)>'
calls='(^|[^[:alnum:]_:])::(open|openat|openat2|creat|close|close_range|read|write|pread|pwrite'
calls+='|preadv|pwritev|readv|writev|lseek|ftruncate|truncate|fallocate|posix_fallocate|fsync'
calls+='|fdatasync|sync_file_range|stat|lstat|fstat|fstatat|statx|statfs|fstatfs|access|faccessat'
calls+='|unlink|unlinkat|remove|rename|renameat|renameat2|link|linkat|symlink|symlinkat|readlink'
calls+='|readlinkat|mkdir|mkdirat|rmdir|mknod|mknodat|mkfifo|chmod|fchmod|fchmodat|chown|fchown'
calls+='|lchown|fchownat|utimensat|futimens|flock|fcntl|lockf|dup|dup2|dup3|mmap|munmap|opendir'
calls+='|fdopendir|readdir|closedir|scandir|mkstemp|mkdtemp|tmpfile)[[:space:]]*\('
others='struct stat\b|[^[:alnum:]_]f(open|dopen)[[:space:]]*\(|std::[io]?fstream|std::filebuf'
if out=$({ grep -rnE "$headers|$calls|$others" "${code[@]}" --include='*.[ch]pp' || true
           grep -rnoE '(std::filesystem|[^[:alnum:]_]fs)::[a-z_]+' "${code[@]}" --include='*.[ch]pp' |
             grep -vE '::path$' || true; } | grep -v '^core/platform/'); then
  echo "file system reached outside core/platform:"; echo "$out"; bad=1
fi
exit $bad
