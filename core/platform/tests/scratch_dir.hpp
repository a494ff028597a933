// A scratch directory of its own per test, and files put in it by hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "temp_dir.hpp"

namespace tovrin::fsutil {

class ScratchDirTest : public ::testing::Test {
 protected:
  // `dir_`/`name` holding `text`.
  std::filesystem::path put(const std::string& name, std::string_view text) const {
    tovrin::testing::write_file(dir_ / name, text);
    return dir_ / name;
  }

  tovrin::testing::TempDir tmp_{"tovrin-platform"};
  std::filesystem::path dir_ = tmp_.path();
};

}  // namespace tovrin::fsutil
