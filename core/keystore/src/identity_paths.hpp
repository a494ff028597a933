// Where the key directory keeps the files of one name.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tovrin/error.hpp"

namespace tovrin::identity::fs_ops::detail {

// Key files are a few hundred bytes; anything far larger is not one, and is
// not read into memory. Generation holds its records to the same bound, so
// that it never takes a name with a key that cannot be read back.
inline constexpr std::size_t kKeyFileMaxBytes = 64 * 1024;

// Nothing for a key file text the loaders would read; above the bound, the
// loaders' own refusal (Io EFBIG).
inline Result<void> fits_key_file(std::string_view text) {
  if (text.size() > kKeyFileMaxBytes) return std::unexpected(TovrinError::io(EFBIG));
  return {};
}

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
