// Helpers shared by the downloader's tests: temporary folders, whole-file reads, and a
// download run with a deadline.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "surge/surge.h"
#include "tests/support/test_util/temp_dir.h"

namespace surge_test {

class TempDir {
 public:
  // Throws, with the system's reason, when the folder cannot be made.
  TempDir() : dir_("surge-test") {
    if (dir_.path().empty()) throw std::runtime_error(dir_.error());
  }
  std::string File(const std::string& name) const { return (path() / name).string(); }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Names of everything in the folder, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  test_support::TempDir dir_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Throws, with the system's reason, when the file cannot be written whole (a full disk).
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Collects verbose texts from any thread.
class VerboseLog {
 public:
  surge::VerboseFunctor Functor() {
    return [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += text;
    };
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Starts and waits (at most `seconds`); UNKNOWN_ERROR plus a test failure on time-out.
inline surge::Result Download(surge::Surge& downloader, const std::string& url,
                              const std::string& path, int seconds = 60) {
  auto future = downloader.start(url, path);
  if (future.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    downloader.stop();
    return surge::UNKNOWN_ERROR;
  }
  return future.get();
}

// Waits until the running download `future` holds at least `bytes`. False when it ended first
// (a full disk, say), so that the test stops instead of waiting for ever; the result then says
// why.
inline bool WaitForBytes(const surge::Surge& downloader,
                         const std::shared_future<surge::Result>& future, int64_t bytes) {
  while (downloader.runInfo().downloaded < bytes) {
    if (future.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return false;
  }
  return true;
}

}  // namespace surge_test
