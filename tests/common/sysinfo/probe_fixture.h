// A fresh machine root per test (registry, drive C:, known folders) with the product
// environment initialised, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/env/product_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

// Each test gets a new temporary folder as root_, with a ScopedMachineRoot on it, and then
// ProductEnv is initialised.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    root_ = temp_.path();
    machine_root_.emplace(root_);
    ProductEnv::Instance().Init(L"Mirolan");
  }
  void TearDown() override {
    // The machine root is released before its folder is deleted; removal errors are ignored.
    machine_root_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // Parent folders are made first, and binary mode keeps CRLF line ends byte for byte.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Declared before the other members, so it is destroyed after machine_root_.
  test_support::TempDir temp_{"probe_test"};  // removed last
  std::filesystem::path root_;
  std::optional<test_support::ScopedMachineRoot> machine_root_;
};
