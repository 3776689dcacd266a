// Where the machine root lies when MIROLAN_ROOT is not set: XDG_DATA_HOME counts only when it
// is an absolute path, as the XDG base-directory rules say; otherwise the home folder's default.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/machine/machine_root.h"
#include "tests/support/test_util/scoped_env.h"

namespace {

using test_support::ScopedEnv;

TEST(MachineRoot, XdgDataHomeCountsOnlyWhenAbsolute) {
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/data", "/srv/data/mirolan"},
      {"relative/data", "/home/tester/.local/share/mirolan"},
      {"./data", "/home/tester/.local/share/mirolan"},
      {"", "/home/tester/.local/share/mirolan"},
      {nullptr, "/home/tester/.local/share/mirolan"},
  };
  ScopedEnv root("MIROLAN_ROOT", nullptr);
  ScopedEnv home("HOME", "/home/tester");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(platform::MachineRoot(), std::filesystem::path(c.expected));
  }
}

TEST(MachineRoot, MirolanRootWinsOverXdg) {
  ScopedEnv root("MIROLAN_ROOT", "/tmp/machine");
  ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(platform::MachineRoot(), std::filesystem::path("/tmp/machine"));
}

}  // namespace
