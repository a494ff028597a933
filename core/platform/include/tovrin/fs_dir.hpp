// Directories: the names in one, one held open for the *at calls, and making
// the links in one durable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tovrin/fs_util.hpp"

namespace tovrin::fsutil {

// The names in directory `path`, without "." and "..", in no particular
// order. Failing to read it, part-way through included, is an Io error:
// a short list would pass for a complete one.
Result<std::vector<std::string>> list_dir(const std::filesystem::path& path);

// A directory held open for the *at calls. Read permission on it is not
// needed (write and search permission suffice to stage and publish).
Result<Fd> open_dir(const std::filesystem::path& path);

// Syncs directory `dir`, making links in it durable. A directory that cannot
// be opened for reading (EACCES) or synced at all (EINVAL) is passed over:
// there is nothing more to be had from it.
Result<void> sync_dir(int dir);

}  // namespace tovrin::fsutil
