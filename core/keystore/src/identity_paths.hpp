// Where the key directory keeps the files of one name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tovrin/error.hpp"

namespace tovrin::identity::fs_ops::detail {

// Key files are a few hundred bytes; anything far larger is not one, and is
// not read into memory.
inline constexpr std::size_t kKeyFileMaxBytes = 64 * 1024;

inline std::filesystem::path keys_dir(const std::filesystem::path& dir) { return dir / "keys"; }

// `name` followed by `suffix` inside `keys`. The name must have passed
// check_path_name or validate_key_name: an unchecked one can leave `keys`.
inline std::filesystem::path key_file(const std::filesystem::path& dir, std::string_view name,
                                      std::string_view suffix) {
  std::string file(name);
  file += suffix;
  return keys_dir(dir) / file;
}

// The loaders accept any name a file stem can be, but none that could name a
// file outside `keys`.
Result<void> check_path_name(std::string_view name);

}  // namespace tovrin::identity::fs_ops::detail
