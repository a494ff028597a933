// POSIX file helpers that keep errno: every failure is an Io error carrying
// the operating system's error number.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tovrin/error.hpp"

namespace tovrin::fsutil {

// Whether the status of `path` can be read (symbolic links followed).
bool has_status(const std::filesystem::path& path);

// The whole file as UTF-8 text; content that is not UTF-8 is an Io error
// without error number.
Result<std::string> read_text(const std::filesystem::path& path);

// Creates `path` and its missing parents with `mode` (before the umask); an
// existing directory is fine.
Result<void> create_dir_all(const std::filesystem::path& path, mode_t mode);

// Creates or truncates `path`, forces its permission bits to `mode` before
// any content is written when `exact_mode` is set (else `mode` goes through
// the umask), writes `text` and syncs it to disk. A symbolic link at `path`
// is refused when `exact_mode` is set, so a secret cannot be redirected.
Result<void> write_synced(const std::filesystem::path& path, std::string_view text, mode_t mode,
                          bool exact_mode);

// Syncs a directory, making renames and creations in it durable.
Result<void> sync_dir(const std::filesystem::path& path);

}  // namespace tovrin::fsutil
