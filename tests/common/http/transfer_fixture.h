// Shared set-up of the transfer tests: a scratch folder, the real back end (started on demand),
// the fault server, no proxy or CA settings from the caller's environment, default limits.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "common/http/transfer_limits.h"
#include "tests/support/backend_process/backend_process.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/http_fault_server/http_fault_server.h"

namespace http_test {

// A loopback port that was free a moment ago (bound to port 0, then let go).
int FreeLoopbackPort();

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the back end with `description` in <scratch>/backend.
  void StartBackend(const nlohmann::json& description = nlohmann::json::object(),
                    const std::vector<std::string>& extra_args = {});
  // Writes a file the back end serves under /files/<name>.
  std::filesystem::path ServeFile(const std::string& name, const std::string& content);

  std::filesystem::path scratch() const { return dir_.path(); }
  std::filesystem::path backend_root() const { return dir_.path() / "backend"; }
  // A URL on a loopback port where nothing listens.
  static std::string ClosedPortUrl(const std::string& path);
  static std::string ReadFile(const std::filesystem::path& file);
  static std::string RandomBytes(size_t size, unsigned seed);
  // Files in `dir` (to see that no temporary file was left behind).
  static size_t EntryCount(const std::filesystem::path& dir);

  test_support::ScratchDir dir_;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  test_support::HttpFaultServer faults_;

 private:
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env_;
  http::TransferLimits saved_limits_;
};

}  // namespace http_test
