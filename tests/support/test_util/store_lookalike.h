// A program named "MirolanStore.exe" that only sleeps, in a folder the test chooses: a running
// store of whatever machine root that folder lies in, for the lookups of a running store. It
// holds no channel or other named object, so ending it leaves nothing behind. Users link
// platform_process.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process/process.h"
#include "tests/support/test_util/wait_until.h"

namespace test_support {

class StoreLookalike {
 public:
  // Copies /bin/sleep to `folder`/MirolanStore.exe (made when missing) and starts it; running()
  // tells whether it started and has replaced its image, so that lookups see its name.
  explicit StoreLookalike(const std::filesystem::path& folder)
      : program_(folder / "MirolanStore.exe") {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::copy_file("/bin/sleep", program_, ec);
    platform::LaunchOptions options;
    options.program = program_;
    options.arguments = {"600"};
    if (ec || process_.Start(options) != 0) return;
    started_ = true;
    const std::filesystem::path exe = "/proc/" + std::to_string(process_.pid()) + "/exe";
    running_ = WaitUntil([&] {
      std::error_code read_ec;
      return std::filesystem::read_symlink(exe, read_ec) == program_;
    });
  }
  ~StoreLookalike() { End(); }
  StoreLookalike(const StoreLookalike&) = delete;
  StoreLookalike& operator=(const StoreLookalike&) = delete;

  // Kills and reaps it. Idempotent.
  void End() {
    if (!started_) return;
    process_.Kill(SIGKILL);
    process_.Wait();
    started_ = running_ = false;
  }

  bool running() const { return running_; }
  uint32_t pid() const { return static_cast<uint32_t>(process_.pid()); }

 private:
  std::filesystem::path program_;
  platform::Process process_;
  bool started_ = false;
  bool running_ = false;
};

}  // namespace test_support
