/*
 * Checks platform::CurrentDesktopUser. Without elevation it returns the effective user. Run as
 * root, it takes the user named by SUDO_USER, else the uid in PKEXEC_UID, and passes over values
 * that lead to no real non-root user. Each test skips itself unless run with the rights it needs.
 */
#include "platform/machine/desktop_user.h"

#include <pwd.h>
#include <unistd.h>

#include "machine_fixture.h"

namespace {

using machine_test::ScopedEnv;

TEST(DesktopUser, UnelevatedIsTheEffectiveUser) {
  if (::geteuid() == 0) GTEST_SKIP() << "runs as root";
  const auto u = platform::CurrentDesktopUser();
  EXPECT_EQ(u.uid, ::geteuid());
  EXPECT_FALSE(u.name.empty());
}

TEST(DesktopUser, ElevatedFindsTheUserBehindIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const uid_t nobody_uid = nobody->pw_uid;
  // PKEXEC_UID is given no value here, so the SUDO_USER cases cannot be decided by whatever the
  // test's own environment held.
  ScopedEnv no_pkexec("PKEXEC_UID", nullptr);
  {
    ScopedEnv sudo("SUDO_USER", "nobody");
    const auto u = platform::CurrentDesktopUser();
    EXPECT_EQ(u.name, "nobody");
    EXPECT_EQ(u.uid, nobody_uid);
  }
  {
    ScopedEnv sudo("SUDO_USER", nullptr);
    ScopedEnv pkexec("PKEXEC_UID", std::to_string(nobody_uid).c_str());
    EXPECT_EQ(platform::CurrentDesktopUser().name, "nobody");
  }
  // Names that do not lead to a real non-root user fall through to the next rule.
  for (const char* bad : {"root", "no-such-user-here", ""}) {
    ScopedEnv sudo("SUDO_USER", bad);
    ScopedEnv pkexec("PKEXEC_UID", "not-a-number");
    const auto u = platform::CurrentDesktopUser();
    EXPECT_FALSE(u.name.empty());
    // The fall-through answer is checked only for being a non-empty name other than the bad one.
    EXPECT_NE(u.name, "no-such-user-here");
  }
}

}  // namespace
