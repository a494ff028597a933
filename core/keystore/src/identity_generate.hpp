// Generation with what it otherwise takes from the system given by the
// caller, for tests: a fixed creation time, and the named staging that file
// systems without unnamed temporary files force.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tovrin/fs_stage.hpp"
#include "tovrin/identity.hpp"
#include "tovrin/rfc3339.hpp"

namespace tovrin::identity::fs_ops::detail {

struct GenerateSetting {
  std::optional<rfc3339::Instant> created;  // none: the clock's time
  fsutil::Staging staging = fsutil::Staging::Unnamed;
};

Result<KeyInfo> generate_and_save(const std::filesystem::path& dir, std::string_view name,
                                  std::optional<std::string_view> owner,
                                  std::optional<std::string_view> passphrase,
                                  std::optional<keystore::KdfParams> params,
                                  const GenerateSetting& setting);

}  // namespace tovrin::identity::fs_ops::detail
