// A scratch data directory per test, and helpers to plant and read key files
// by hand.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "tovrin/identity.hpp"

namespace tovrin::identity::fs_ops::testing {

namespace fs = std::filesystem;

// In order these are t, m and p, with minimal costs so that sealed keys are quick to make in
// tests.
inline constexpr keystore::KdfParams kFast{1, 64, 1};

// tmp_ gives each test its own data directory. dir_ is initialised from tmp_, so tmp_ must stay
// declared before it.
class KeyDirTest : public ::testing::Test {
 protected:
  // Owner permissions are added back to keys so that a test that stripped them cannot block
  // removal of the directory. The error_code keeps a missing keys directory from throwing.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(keys(), fs::perms::owner_all, fs::perm_options::add, ec);
  }

  fs::path keys() const { return dir_ / "keys"; }
  // put creates keys first, so a file can be planted in an empty data directory.
  void put(const std::string& file, const std::string& text) const {
    fs::create_directories(keys());
    tovrin::testing::write_file(keys() / file, text);
  }
  std::string slurp(const std::string& file) const {
    return tovrin::testing::read_file(keys() / file);
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type.
    return st.st_mode & 07777;
  }
  // The names in `keys`, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code, a missing keys directory yields an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(keys(), ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  tovrin::testing::TempDir tmp_{"keydir"};
  fs::path dir_ = tmp_.path();
};

}  // namespace tovrin::identity::fs_ops::testing
