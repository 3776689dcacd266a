// Shared pieces of the channel tests: a fresh machine root per test (so every object name is
// the test's own, and what killed peers left goes with it), and small helpers around
// connections.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/ipc/shm/channel.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace shm_test {

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_.emplace(dir_.path());
  }
  void TearDown() override { root_.reset(); }

  test_support::TempDir dir_{"ipc-shm"};

 private:
  std::optional<test_support::ScopedMachineRoot> root_;
};

// A connection that is destroyed with the object.
class Conn {
 public:
  Conn(const std::string& name, unsigned mode, bool global = true) {
    ok_ = ipc::connect(h_, name, global, mode);
  }
  ~Conn() { ipc::destroy(h_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return ok_; }
  ipc::handle_t& h() { return h_; }
  bool Send(const std::string& text, uint32_t timeout_ms = 0) {
    return ipc::send(h_, text.data(), text.size(), timeout_ms);
  }
  // The next message as text; nullopt when none came within the time-out.
  std::optional<std::string> Recv(uint32_t timeout_ms = 0) {
    ipc::buffer b = ipc::recv(h_, timeout_ms);
    if (b.empty()) return std::nullopt;
    return std::string(b.view());
  }

 private:
  ipc::handle_t h_ = nullptr;
  bool ok_ = false;
};

}  // namespace shm_test
