/*
 * Maps CSIDL numbers to folders under C:'s folder through the fixed kFolders table.
 * KnownFolderPath drops the flag bits and takes the first entry with that number. PathOf then
 * joins the entry's relative part to one of three bases: the drive folder, the desktop user's
 * profile under users, or users/Public. The folder is made unless CSIDL_FLAG_DONT_VERIFY is set.
 * TempFolder builds on the local AppData folder when TMPDIR names none.
 */
#include "platform/machine/known_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/machine/desktop_user.h"
#include "platform/machine/drive_table.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Says where an entry's relative part is joined: the drive folder itself, users/<profile name>, or
// users/Public.
enum class Base { kDrive, kUser, kPublic };

struct Entry {
  int csidl;
  Base base;
  std::string_view relative;
};

// Several numbers share a folder: CSIDL_DESKTOP and CSIDL_DESKTOPDIRECTORY both give
// users/<name>/Desktop.
constexpr Entry kFolders[] = {
    {CSIDL_DESKTOP, Base::kUser, "Desktop"},
    {CSIDL_DESKTOPDIRECTORY, Base::kUser, "Desktop"},
    {CSIDL_PERSONAL, Base::kUser, "Documents"},
    {CSIDL_FAVORITES, Base::kUser, "Favorites"},
    {CSIDL_MYMUSIC, Base::kUser, "Music"},
    {CSIDL_MYVIDEO, Base::kUser, "Videos"},
    {CSIDL_MYPICTURES, Base::kUser, "Pictures"},
    {CSIDL_PROFILE, Base::kUser, ""},
    {CSIDL_APPDATA, Base::kUser, "AppData/Roaming"},
    {CSIDL_LOCAL_APPDATA, Base::kUser, "AppData/Local"},
    {CSIDL_INTERNET_CACHE, Base::kUser, "AppData/Local/Microsoft/Windows/INetCache"},
    {CSIDL_COOKIES, Base::kUser, "AppData/Local/Microsoft/Windows/INetCookies"},
    {CSIDL_HISTORY, Base::kUser, "AppData/Local/Microsoft/Windows/History"},
    {CSIDL_RECENT, Base::kUser, "AppData/Roaming/Microsoft/Windows/Recent"},
    {CSIDL_SENDTO, Base::kUser, "AppData/Roaming/Microsoft/Windows/SendTo"},
    {CSIDL_TEMPLATES, Base::kUser, "AppData/Roaming/Microsoft/Windows/Templates"},
    {CSIDL_STARTMENU, Base::kUser, "AppData/Roaming/Microsoft/Windows/Start Menu"},
    {CSIDL_PROGRAMS, Base::kUser, "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"},
    {CSIDL_STARTUP, Base::kUser, "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, Base::kPublic, "Desktop"},
    {CSIDL_COMMON_DOCUMENTS, Base::kPublic, "Documents"},
    {CSIDL_COMMON_APPDATA, Base::kDrive, "ProgramData"},
    {CSIDL_COMMON_STARTMENU, Base::kDrive, "ProgramData/Microsoft/Windows/Start Menu"},
    {CSIDL_COMMON_PROGRAMS, Base::kDrive, "ProgramData/Microsoft/Windows/Start Menu/Programs"},
    {CSIDL_COMMON_STARTUP, Base::kDrive, "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup"},
    {CSIDL_WINDOWS, Base::kDrive, "Windows"},
    {CSIDL_SYSTEM, Base::kDrive, "Windows/System32"},
    {CSIDL_SYSTEMX86, Base::kDrive, "Windows/SysWOW64"},
    {CSIDL_FONTS, Base::kDrive, "Windows/Fonts"},
    {CSIDL_PROGRAM_FILES, Base::kDrive, "Program Files"},
    {CSIDL_PROGRAM_FILESX86, Base::kDrive, "Program Files (x86)"},
    {CSIDL_PROGRAM_FILES_COMMON, Base::kDrive, "Program Files/Common Files"},
    {CSIDL_PROGRAM_FILES_COMMONX86, Base::kDrive, "Program Files (x86)/Common Files"},
};

// A user name as one folder name; a name that could climb out of "users" becomes its uid.
std::string ProfileName(const DesktopUser& user) {
  const std::string& n = user.name;
  // A name of "Public" is replaced as well, since it would share users/Public; for uid 1000 the
  // profile becomes users/1000.
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos || n == "Public")
    return std::to_string(user.uid);
  return n;
}

std::optional<fs::path> PathOf(const Entry& e) {
  const auto drive = DriveFolder(L'C');
  if (!drive) return std::nullopt;
  fs::path base = *drive;
  switch (e.base) {
    case Base::kDrive: break;
    case Base::kUser: base = base / "users" / ProfileName(CurrentDesktopUser()); break;
    case Base::kPublic: base = base / "users" / "Public"; break;
  }
  // An empty part (CSIDL_PROFILE) returns the base itself, because joining "" would add a trailing
  // separator.
  return e.relative.empty() ? base : base / e.relative;
}

bool Make(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Returns true only when creation reported no error and a folder stands at that path.
  return !ec && fs::is_directory(folder, ec);
}

}  // namespace

std::optional<fs::path> KnownFolderPath(int csidl) {
  // Clears the flag bits: 0x801c (CSIDL_FLAG_CREATE with CSIDL_LOCAL_APPDATA) looks up 0x1c.
  // DONT_VERIFY is then tested on the number as passed.
  const int id = csidl & ~CSIDL_FLAG_MASK;
  for (const Entry& e : kFolders) {
    if (e.csidl != id) continue;
    auto path = PathOf(e);
    if (!path) return std::nullopt;
    // With CSIDL_FLAG_DONT_VERIFY the path is returned without touching the disk.
    if ((csidl & CSIDL_FLAG_DONT_VERIFY) == 0 && !Make(*path)) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::optional<fs::path> TempFolder() {
  // TMPDIR is neither checked nor made.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return fs::path(tmp);
  const auto local = KnownFolderPath(CSIDL_LOCAL_APPDATA);
  if (!local) return std::nullopt;
  fs::path temp = *local / "Temp";
  // Private to its user, as a profile's Temp folder is on Windows.
  if (::mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  std::error_code ec;
  // A file already named Temp passes mkdir with EEXIST but fails this check.
  if (!fs::is_directory(temp, ec)) return std::nullopt;
  return temp;
}

}  // namespace platform
