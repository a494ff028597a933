// Opening the entry at a path itself for writing: the lock files and day files
// of the audit log, which lie in a directory that others may write to.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "tovrin/fs_util.hpp"

namespace tovrin::fsutil::detail {

// Opens the entry at `path` with `flags` (an access mode, O_CREAT, O_EXCL,
// O_APPEND) and `mode` (through the umask) for a file it creates. Never what
// a symbolic link there leads to: a link is Io ELOOP, as the open says. Never
// blocks and never takes a terminal as the controlling one; a socket, or a
// FIFO or device that cannot be opened at once, is Io "not a regular file".
// Absence, when `flags` has no O_CREAT, is Io with ErrorReason::NoStatus.
// Never truncates: the file may be a hard link to anyone's file. What was
// opened is not checked: see regular_state(). The descriptor may be
// non-blocking, which nothing done to a regular file heeds.
Result<Fd> open_entry(const std::filesystem::path& path, int flags, mode_t mode);

// The state of the file open as `fd` if it is a regular file; a directory is
// Io EISDIR, a FIFO, device or socket Io "not a regular file".
Result<FileState> regular_state(int fd);

// open_entry(), then refused unless regular_state() accepts it.
Result<RegularFile> open_own(const std::filesystem::path& path, int flags, mode_t mode);

}  // namespace tovrin::fsutil::detail
