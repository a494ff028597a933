// Opening the entry at a path itself for writing: the lock files and day files
// of the audit log, which lie in a directory that others may write to.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "tovrin/fs_util.hpp"

namespace tovrin::fsutil::detail {

// Opens the regular file at `path` for writing, with `flags` (O_CREAT,
// O_APPEND) added and `mode` (through the umask) for a file it creates. Never
// what a symbolic link there leads to: a link is Io ELOOP, as the open says.
// Never blocks and never takes a terminal as the controlling one; a directory
// is Io EISDIR, a FIFO, device or socket Io "not a regular file". Never
// truncates: the file may be a hard link to anyone's file. The descriptor may
// be non-blocking, which nothing done to a regular file heeds.
Result<RegularFile> open_own(const std::filesystem::path& path, int flags, mode_t mode);

}  // namespace tovrin::fsutil::detail
