// The desktop user: the person whose session this is, also when the installer runs elevated.
// Per-user folders (AppData, Desktop, Temp) and per-session objects belong to this user.
//
// Rules, first match wins:
//  1. Not running as root: the effective user.
//  2. Root started through sudo: $SUDO_UID (with $SUDO_GID), else $SUDO_USER (when it names a
//     known user other than root).
//  3. Root started through pkexec: the user of $PKEXEC_UID.
//  4. Root inside a login session: the session's login user (/proc/self/loginuid).
//  5. Otherwise root itself.
// Read anew on every call (cheap); any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

struct DesktopUser {
  std::string name;  // never empty ("root" at worst; the uid in decimal for an unnamed uid)
  uid_t uid = 0;
  gid_t gid = 0;
};

DesktopUser CurrentDesktopUser();

}  // namespace platform
