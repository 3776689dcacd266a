/*
 * Chooses the user of the session namespace: the effective user and group when not root, otherwise
 * the first of SUDO_UID, PKEXEC_UID and the audit login uid that parses as a plain decimal id, and
 * root when none does.
 */
#include "platform/kernel/session_user.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace platform::kernel_detail {
namespace {

// The kernel's "no login uid" value.
constexpr uint32_t kUnsetLoginUid = 0xFFFFFFFF;

std::optional<uint32_t> ParseId(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, a sign, trailing characters or a value past 32 bits all fail: "1000" parses,
  // "1000x" and "-1" do not.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // The all-ones id counts as absent from any source, environment variables included.
  if (value == kUnsetLoginUid) return std::nullopt;
  return value;
}

std::optional<uint32_t> EnvId(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text) return std::nullopt;
  return ParseId(text);
}

std::optional<uint32_t> LoginUid() {
  std::ifstream in("/proc/self/loginuid");
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return ParseId(text);
}

gid_t PrimaryGroup(uid_t uid, gid_t fallback) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // A uid with no passwd entry, or an entry too large for the 4096-byte buffer, gets the fallback
  // group.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_gid;
  return fallback;
}

}  // namespace

SessionUser DesktopUser() {
  if (geteuid() != 0) return {geteuid(), getegid()};
  if (auto uid = EnvId("SUDO_UID")) {
    auto gid = EnvId("SUDO_GID");
    // A missing or malformed SUDO_GID falls back to the sudo user's primary group, or 0 when that
    // user has no entry.
    return {*uid, gid ? *gid : PrimaryGroup(*uid, 0)};
  }
  std::optional<uint32_t> uid = EnvId("PKEXEC_UID");
  if (!uid) uid = LoginUid();
  if (uid) return {*uid, PrimaryGroup(*uid, 0)};
  return {0, 0};
}

}  // namespace platform::kernel_detail
