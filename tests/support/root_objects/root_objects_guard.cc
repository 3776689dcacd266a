#include "tests/support/root_objects/root_objects_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/kernel/root_objects.h"

namespace test_support {
namespace {

// One line per root, written with one call on an O_APPEND descriptor, so that the lines of
// tests running side by side never mix.
void LogRoot(const std::filesystem::path& root) {
  const char* log = std::getenv("MIROLAN_TEST_ROOT_LOG");
  if (log == nullptr || *log == '\0') return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string line =
      platform::ObjectFilePrefix(root) + "\t" +
      (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "-") + "\t" +
      root.string() + "\n";
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "could not record the machine root " << root << " in " << log;
  }
  ::close(fd);
}

}  // namespace

RootObjectsGuard::RootObjectsGuard(std::filesystem::path root) : root_(std::move(root)) {
  if (!root_.empty()) LogRoot(root_);
}

RootObjectsGuard::~RootObjectsGuard() {
  if (!root_.empty()) platform::RemoveUnheldObjects(root_);
}

}  // namespace test_support
