/*
 * Maps drive letters to host folders and translates paths between the two forms. DriveFolder is
 * the only source of folders: C: sits under the machine root, and other letters are parsed from
 * MIROLAN_DRIVES on every call, so nothing is cached. DriveOfPath scans all 26 letters through
 * LongestPrefix, and WindowsPathFromNative strips that letter's folder off the path.
 */
#include "platform/machine/drive_table.h"

#include <array>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/base/wide.h"
#include "platform/machine/machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Either case maps to 0 to 25, so 'c' and 'C' both give 2, which is the index of C: throughout.
std::optional<int> LetterIndex(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') return letter - L'a';
  if (letter >= L'A' && letter <= L'Z') return letter - L'A';
  return std::nullopt;
}

// The folders of the letters named by MIROLAN_DRIVES.
std::array<fs::path, 26> ConfiguredDrives() {
  std::array<fs::path, 26> drives;
  const char* setting = std::getenv("MIROLAN_DRIVES");
  if (!setting) return drives;
  std::string_view rest(setting);
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    const std::string_view entry = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    // An entry needs a letter, '=' and at least one folder character, so "D=" is skipped.
    if (entry.size() < 3 || entry[1] != '=') continue;
    const auto index = LetterIndex(static_cast<wchar_t>(static_cast<unsigned char>(entry[0])));
    // C: always comes from the machine root, never from the setting.
    if (!index || *index == 2) continue;
    const fs::path folder(entry.substr(2));
    if (!folder.is_absolute()) continue;
    // A later entry wins: "d=/a;D=/b" gives D: the folder /b.
    drives[*index] = folder;
  }
  return drives;
}

// Normalised, with no trailing separator (so "/a/b/" and "/a/b" compare equal).
fs::path Normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // "/a/b/" keeps an empty filename after normalising, so its parent "/a/b" is taken; "/" has no
  // relative path and stays as it is.
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

// Number of components of `prefix` when it is a prefix of `path` by whole components, else -1.
int PrefixLength(const fs::path& prefix, const fs::path& path) {
  // Components are compared whole: "/a/b" against "/a/b/c" counts "/", "a" and "b" and gives 3,
  // but against "/a/bc" it gives -1.
  auto p = path.begin();
  int count = 0;
  for (const auto& part : prefix) {
    if (p == path.end() || *p != part) return -1;
    ++p;
    ++count;
  }
  return count;
}

std::optional<wchar_t> LongestPrefix(const fs::path& path, bool resolve) {
  std::optional<wchar_t> best;
  int best_length = -1;
  std::error_code ec;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const auto folder = DriveFolder(letter);
    if (!folder) continue;
    fs::path f = resolve ? fs::weakly_canonical(*folder, ec) : Normal(fs::absolute(*folder, ec));
    if (ec) continue;
    const int length = PrefixLength(Normal(f), path);
    // Only a strictly longer match wins, so on a tie the earlier letter stays. A length of -1
    // never beats the start value, so when no folder matches the result is nullopt.
    if (length > best_length) {
      best_length = length;
      best = letter;
    }
  }
  return best;
}

}  // namespace

std::optional<fs::path> DriveFolder(wchar_t letter) {
  const auto index = LetterIndex(letter);
  if (!index) return std::nullopt;
  if (*index == 2) {
    fs::path c = MachineRoot() / "drive_c";
    std::error_code ec;
    fs::create_directories(c, ec);
    return c;
  }
  fs::path folder = ConfiguredDrives()[*index];
  if (folder.empty()) return std::nullopt;
  return folder;
}

uint32_t DriveLetters() {
  uint32_t mask = 0;
  std::error_code ec;
  for (int i = 0; i < 26; ++i) {
    const auto folder = DriveFolder(static_cast<wchar_t>(L'A' + i));
    // Letter 'A'+i sets bit i: C: alone gives 0x4, and C: with an existing D: gives 0xC.
    if (folder && fs::is_directory(*folder, ec)) mask |= 1u << i;
  }
  return mask;
}

std::optional<wchar_t> DriveOfPath(const fs::path& path) {
  std::error_code ec;
  // The written form is tried first, so a path named through a link keeps that drive. Links are
  // resolved only when no folder matches.
  const fs::path written = Normal(fs::absolute(path, ec));
  if (!ec) {
    if (auto letter = LongestPrefix(written, false)) return letter;
  }
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return LongestPrefix(Normal(resolved), true);
}

std::optional<fs::path> NativePathFromWindows(std::wstring_view windows_path) {
  std::wstring_view p = windows_path;
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"//?/")) p.remove_prefix(4);
  if (p.size() < 2 || p[1] != L':' || !LetterIndex(p[0])) return std::nullopt;
  auto folder = DriveFolder(p[0]);
  if (!folder) return std::nullopt;
  p.remove_prefix(2);

  std::vector<std::wstring_view> parts;
  while (!p.empty()) {
    const size_t sep = p.find_first_of(L"\\/");
    const std::wstring_view part = p.substr(0, sep);
    p = sep == std::wstring_view::npos ? std::wstring_view() : p.substr(sep + 1);
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      // A ".." at the top is dropped: "D:\..\x" stays in the folder, and "D:\a\.\b\..\c" keeps a
      // and c.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = *folder;
  for (auto part : parts) out /= PathFromWide(part);
  return out;
}

std::optional<std::wstring> WindowsPathFromNative(const fs::path& path) {
  const auto letter = DriveOfPath(path);
  if (!letter) return std::nullopt;
  std::error_code ec;
  const fs::path folder = Normal(fs::absolute(*DriveFolder(*letter), ec));
  fs::path full = Normal(fs::absolute(path, ec));
  // This case means the drive matched only once links were resolved. For D=/mnt/data, a link to
  // /disk, the path /disk/x misses /mnt/data. So x, its part below /disk, is joined to /mnt/data,
  // and the call repeats with /mnt/data/x to give D:\x.
  if (PrefixLength(folder, full) < 0) {
    full = Normal(fs::weakly_canonical(path, ec));
    const fs::path real_folder = Normal(fs::weakly_canonical(folder, ec));
    if (PrefixLength(real_folder, full) < 0) return std::nullopt;
    return WindowsPathFromNative(folder / full.lexically_relative(real_folder));
  }
  std::wstring out{*letter, L':', L'\\'};
  const fs::path rel = full.lexically_relative(folder);
  bool first = true;
  for (const auto& part : rel) {
    if (part == ".") continue;
    if (!first) out.push_back(L'\\');
    out += WideFromPath(part);
    first = false;
  }
  return out;
}

}  // namespace platform
