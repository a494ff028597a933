// A scratch data directory per test, and small helpers to write and read
// day files by hand.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.hpp"
#include "tovrin/audit.hpp"
#include "tovrin/json.hpp"

namespace tovrin::audit::testing {

namespace fs = std::filesystem;

// Gives each test a fresh temporary directory as dir_, with the day files under its audit
// subdirectory; the helpers below address those files by name.
class AuditDirTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    // Gives the owner back full permissions on the audit directory, whatever a test set; passing
    // an error code means a missing directory throws nothing.
    fs::permissions(dir_ / "audit", fs::perms::owner_all, fs::perm_options::add, ec);
  }

  fs::path audit_dir() const { return dir_ / "audit"; }
  fs::path day(std::string_view name) const { return audit_dir() / name; }

  void write_file(std::string_view name, std::string_view content) const {
    fs::create_directories(audit_dir());
    std::ofstream(day(name), std::ios::binary) << content;
  }
  std::string read_file(std::string_view name) const {
    std::ifstream in(day(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A failed append is recorded as a non-fatal failure and a default AuditRecord is returned, so
  // the test goes on, but the fields it returns mean nothing then.
  AuditRecord must_append(std::string_view receipt_json) const {
    auto receipt = json::parse(receipt_json);
    EXPECT_TRUE(receipt.has_value()) << receipt_json;
    auto record = append(dir_, *receipt);
    EXPECT_TRUE(record.has_value()) << record.error().message();
    return record.value_or(AuditRecord{});
  }

  tovrin::testing::TempDir tmp_{"tovrin-audit"};
  // tmp_ is declared before dir_, and members are initialised in declaration order, so the path
  // exists when dir_ copies it.
  fs::path dir_ = tmp_.path();
};

// A receipt-shaped value with the members the log looks at.
inline std::string receipt_json(std::string_view ts, std::string_view tool = "read_file",
                                std::string_view signer = "alice", std::string_view id = "rec_1") {
  return R"({"v":1,"id":")" + std::string(id) + R"(","action":{"tool":")" + std::string(tool) +
         R"(","params":{"path":"/tmp/x"}},"signer":{"name":")" + std::string(signer) +
         R"(","pubkey":"ed25519:AAAA"},"ts":")" + std::string(ts) + R"("})";
}

// The logged receipt of a record, built.
inline json::JsonValue receipt_of(const AuditRecord& record) {
  // A receipt text that fails to parse fails the test and gives a default JsonValue.
  auto value = json::parse(record.receipt.text);
  EXPECT_TRUE(value.has_value()) << record.receipt.text;
  return value.value_or(json::JsonValue());
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  // getline drops each line feed, so a trailing one adds no empty last element, while a carriage
  // return before it stays in the line.
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

}  // namespace tovrin::audit::testing
