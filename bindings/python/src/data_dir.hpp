// The data directory argument of the key-store and audit-log functions.
#pragma once

#include <filesystem>
#include <string_view>

namespace tovrin::py {

// `text` as a path, unchanged. A NUL byte would silently cut the path short
// at every system call (and so name another directory), so it is refused
// with TovrinIOError; throws PyErrSet then.
std::filesystem::path data_dir(std::string_view text);

}  // namespace tovrin::py
