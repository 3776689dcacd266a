// Most failures on a full or missing temporary folder are a file that the test or the product
// could not write, and the check that fails sees only its effect (an empty digest, a missing
// line). Every test program therefore adds one line after a failed test when $TMPDIR (else /tmp)
// cannot be used or has next to no room left, so that the failure says why.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr unsigned long long kLowBytes = 1024 * 1024;

class TempSpaceNote : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (!test.result()->Failed()) return;
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) {
      std::cout << "note: the temporary folder " << folder << " cannot be used: "
                << std::strerror(errno) << "\n";
      return;
    }
    const unsigned long long free_bytes =
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    if (free_bytes < kLowBytes || (space.f_files != 0 && space.f_favail == 0)) {
      std::cout << "note: the temporary folder " << folder << " is full (" << free_bytes
                << " bytes, " << space.f_favail << " files free): " << std::strerror(ENOSPC)
                << "\n";
    }
  }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempSpaceNote);
  return true;
}();

}  // namespace
