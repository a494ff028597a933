// Key names and the proposed data directory.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "identity_paths.hpp"
#include "tovrin/identity.hpp"
#include "tovrin/json.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::identity::fs_ops {

namespace {

// Accepts ASCII letters, digits, underscore and hyphen only. Bytes of multibyte UTF-8 fall outside
// every range, so such names are refused.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

TovrinError invalid_name(std::string_view name) {
  return {ErrorKind::InvalidName, std::string(name)};
}

// sysconf gives -1 when it suggests no size, and 16 KiB is then used. getpwuid_r returns ERANGE
// when the buffer is too small, so the buffer doubles until the entry fits. The result is an empty
// string when no entry is found.
std::string home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  return found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

}  // namespace

std::filesystem::path default_tovrin_dir() {
  if (const char* home = std::getenv("TOVRIN_HOME"); home && utf8::valid(home)) {
    return std::filesystem::path(home);
  }
  std::string home;
  // An empty HOME counts as unset and falls back to the user database.
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    home = home_from_user_database();
  }
  // With no home found, the result is ".tovrin" under the working directory.
  return std::filesystem::path(home.empty() ? std::string_view(".") : std::string_view(home)) /
         ".tovrin";
}

Result<void> validate_key_name(std::string_view name) {
  if (name.empty()) return std::unexpected(invalid_name(name));
  for (char c : name) {
    if (!name_char(c)) return std::unexpected(invalid_name(name));
  }
  return {};
}

Result<void> detail::check_path_name(std::string_view name) {
  // The two-character view holds "/" and NUL; a plain literal would end at the NUL and search for
  // "/" alone.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected(invalid_name(name));
  }
  return {};
}

}  // namespace tovrin::identity::fs_ops
