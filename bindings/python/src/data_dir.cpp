/*
 * Checks the text for a NUL byte, raising TovrinIOError, then returns it unchanged as a path.
 */
#include "data_dir.hpp"

#include "errors.hpp"

namespace tovrin::py {

std::filesystem::path data_dir(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    errors::throw_kind(ErrorKind::Io, "file name contained an unexpected NUL byte");
  }
  return std::filesystem::path(text);
}

}  // namespace tovrin::py
