// Listing the keys stored in the key directory.
#include <algorithm>

#include "identity_paths.hpp"
#include "tovrin/fs_dir.hpp"
#include "tovrin/identity.hpp"
#include "tovrin/json.hpp"
#include "tovrin/utf8.hpp"

namespace tovrin::identity::fs_ops {

namespace {

// The stem of a file name whose extension is exactly "pub". A leading dot
// alone does not start an extension (".pub" has none).
std::optional<std::string_view> pub_stem(std::string_view file) {
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (file.substr(dot + 1) != "pub") return std::nullopt;
  return file.substr(0, dot);
}

}  // namespace

Result<std::vector<KeyInfo>> list_keys(const std::filesystem::path& dir) {
  const auto keys = detail::keys_dir(dir);
  if (!fsutil::has_status(keys)) return std::vector<KeyInfo>{};
  auto files = fsutil::list_dir(keys);
  if (!files) return std::unexpected(std::move(files.error()));
  std::vector<KeyInfo> out;
  for (const std::string& file : *files) {
    const auto stem = pub_stem(file);
    if (!stem || !utf8::valid(*stem)) continue;
    // A key that cannot be read is left out; it does not spoil the list.
    if (auto info = load_key_info(dir, *stem)) out.push_back(std::move(*info));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const KeyInfo& a, const KeyInfo& b) { return a.name < b.name; });
  return out;
}

}  // namespace tovrin::identity::fs_ops
