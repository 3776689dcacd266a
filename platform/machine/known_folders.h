// The shell's known folders (by CSIDL number) and the temporary folder, laid out under drive
// C:'s folder as on a Windows machine:
//   Program Files, Program Files (x86), Program Files/Common Files, ProgramData (machine-wide
//   application data and the common Start Menu), Windows, Windows/System32,
//   users/<name> (profile, Desktop, Documents, AppData/Roaming, AppData/Local, Start Menu
//   under AppData/Roaming/Microsoft/Windows), users/Public (common Desktop and Documents).
// <name> is the desktop user's name (desktop_user.h), so an elevated installer and the user's
// own programs find the same per-user folders.
//
// A Windows machine always has these folders, so every lookup makes the folder (with missing
// parents) unless CSIDL_FLAG_DONT_VERIFY is given; CSIDL_FLAG_CREATE is accepted and changes
// nothing. Nothing is cached; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_RECENT = 0x0008;
inline constexpr int CSIDL_SENDTO = 0x0009;
inline constexpr int CSIDL_STARTMENU = 0x000b;
inline constexpr int CSIDL_MYMUSIC = 0x000d;
inline constexpr int CSIDL_MYVIDEO = 0x000e;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_FONTS = 0x0014;
inline constexpr int CSIDL_TEMPLATES = 0x0015;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_INTERNET_CACHE = 0x0020;
inline constexpr int CSIDL_COOKIES = 0x0021;
inline constexpr int CSIDL_HISTORY = 0x0022;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_SYSTEMX86 = 0x0029;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x002a;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002b;
inline constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002c;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002e;

inline constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

// The folder of a CSIDL number (flags allowed); nullopt for a number this machine does not
// have or when the folder cannot be made.
std::optional<std::filesystem::path> KnownFolderPath(int csidl);

// The temporary folder (GetTempPath): $TMPDIR when set and not empty, as given; else the
// desktop user's AppData/Local/Temp, made with mode 0700 when missing. Nullopt when that
// folder cannot be made.
std::optional<std::filesystem::path> TempFolder();

}  // namespace platform
