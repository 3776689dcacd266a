/*
 * Works out which user a possibly elevated process acts for. A non-root effective user is taken as
 * is. As root, it tries in turn the uid or name passed on by sudo, the uid from pkexec and the
 * process's login uid, with root itself as the last resort. Each step looks the user up in the
 * password database, and a uid missing from it still yields a user named by the uid in decimal.
 */
#include "platform/machine/desktop_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

std::optional<DesktopUser> FromPasswd(const passwd* pw) {
  if (!pw || !pw->pw_name || !*pw->pw_name) return std::nullopt;
  return DesktopUser{pw->pw_name, pw->pw_uid, pw->pw_gid};
}

std::optional<DesktopUser> ByUid(uid_t uid) {
  passwd pw{};
  passwd* result = nullptr;
  // The 16 KiB buffer holds the entry's strings; if it is too small the reentrant call fails and
  // the lookup gives nullopt.
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0) return std::nullopt;
  return FromPasswd(result);
}

std::optional<DesktopUser> ByName(const char* name) {
  if (!name || !*name) return std::nullopt;
  passwd pw{};
  passwd* result = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name, &pw, buf.data(), buf.size(), &result) != 0) return std::nullopt;
  return FromPasswd(result);
}

std::optional<uid_t> ParseUid(const std::string& text) {
  // At most ten digits, so the 64-bit accumulator cannot overflow; digits only, so signs and
  // blanks are refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0xFFFFFFFFull) return std::nullopt;  // "no login uid"
  return static_cast<uid_t>(v);
}

std::optional<DesktopUser> NonRoot(std::optional<DesktopUser> u) {
  if (u && u->uid != 0) return u;
  return std::nullopt;
}

// A uid handed over by sudo, pkexec or the login session names a user even when the password
// database does not know it (containers): the name is then the uid in decimal.
std::optional<DesktopUser> ByHandedUid(uid_t uid, std::optional<gid_t> gid) {
  if (uid == 0) return std::nullopt;
  // For example, uid 1000 unknown to the database with SUDO_GID 100 gives {"1000", 1000, 100};
  // with no gid handed over it gets gid 0.
  DesktopUser u = ByUid(uid).value_or(DesktopUser{std::to_string(uid), uid, gid.value_or(0)});
  // A handed-over gid replaces the database's primary group.
  if (gid) u.gid = *gid;
  return u;
}

std::optional<uid_t> EnvId(const char* variable) {
  const char* text = std::getenv(variable);
  return text ? ParseUid(text) : std::nullopt;
}

}  // namespace

DesktopUser CurrentDesktopUser() {
  const uid_t euid = geteuid();
  if (euid != 0) {
    if (auto u = ByUid(euid)) return *u;
    return DesktopUser{std::to_string(euid), euid, getegid()};
  }
  if (auto uid = EnvId("SUDO_UID"))
    if (auto u = ByHandedUid(*uid, EnvId("SUDO_GID"))) return *u;
  // SUDO_USER counts only when it names a known user other than root.
  if (auto u = NonRoot(ByName(std::getenv("SUDO_USER")))) return *u;
  if (auto uid = EnvId("PKEXEC_UID"))
    if (auto u = ByHandedUid(*uid, std::nullopt)) return *u;
  {
    std::ifstream in("/proc/self/loginuid");
    std::string text;
    if (in >> text)
      if (auto uid = ParseUid(text))
        if (auto u = ByHandedUid(*uid, std::nullopt)) return *u;
  }
  if (auto u = ByUid(0)) return *u;
  return DesktopUser{"root", 0, 0};
}

}  // namespace platform
