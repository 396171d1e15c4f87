/*
 * Gives each store test a fresh temporary root and a data directory inside it that does not exist
 * yet, so tests can see whether the code created it. The store reaches that directory through a
 * global override, and a memory vault is installed as the global vault. TearDown resets both
 * globals and deletes the root, so no state carries over to the next test.
 */
#pragma once
// A fresh data directory and an in-memory vault for each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "support/test_app.h"

namespace vorn::test {

// `s` written `n` times.
inline std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so tmpl then holds the created
    // path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dir_ = root_ / "data";
    set_data_dir_override(dir_);
    vault_ = std::make_shared<MemoryVault>();
    set_vault(vault_);
    app_ = std::make_shared<TestApp>();
  }
  void TearDown() override {
    set_data_dir_override(std::nullopt);
    set_vault(nullptr);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::filesystem::remove_all(root_, ec);
  }

  void put(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_);
    // Binary mode writes the bytes exactly as given, with no newline translation.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string get(const std::string& name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  // Makes every later write of `name` fail (even for root): a non-empty directory stands in its place.
  void block(const std::string& name) { std::filesystem::create_directories(dir_ / name / "x"); }
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return vorn::test::call(app_, name, std::move(args));
  }

  std::filesystem::path root_, dir_;
  std::shared_ptr<MemoryVault> vault_;
  std::shared_ptr<TestApp> app_;
};

}  // namespace vorn::test
