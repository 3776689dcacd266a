/*
 * Reads, checks and writes the per-user profile file that keeps the machine identifier stable.
 * OpenProfileFile creates the folder, opens or creates the file without following links, and
 * reports whether the file existed. ReadProfile parses the file's INI-like [Profile] section into
 * five values, CheckStoredProfile compares them with digests of the current hardware, and
 * WriteProfile replaces the whole file with the text ProfileText builds. ProfileFile owns the
 * descriptor and closes it once, also across moves.
 */
#include "common/sysinfo/machine_profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/base/file_contents.h"
#include "platform/base/open_no_follow.h"
#include "platform/machine/known_folders.h"

namespace sysinfo {
namespace {

namespace fs = std::filesystem;

// Longer values are cut to 32 characters, the length of a hex identifier or digest.
constexpr size_t kMaxValueChars = 32;

using platform::EqualsNoCase;
using platform::Trim;

// Parses a leading decimal number after an optional '+' and ignores what follows: "1abc" gives 1,
// while "x" or an overflowing value gives 0.
int LeadingNumber(std::string_view s) {
  int value = 0;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() ? value : 0;
}

}  // namespace

ProfileFile::~ProfileFile() { Close(); }

ProfileFile::ProfileFile(ProfileFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), code_(other.code_) {
  // The moved-from object gives up the descriptor, so its destructor does not close it.
  other.fd_ = -1;
}

ProfileFile& ProfileFile::operator=(ProfileFile&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    code_ = other.code_;
    other.fd_ = -1;
  }
  return *this;
}

void ProfileFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<fs::path> ProfilePath() {
  const auto appdata = platform::KnownFolderPath(platform::CSIDL_APPDATA | platform::CSIDL_FLAG_CREATE);
  if (!appdata) return std::nullopt;
  return *appdata / "Zorvane" / "telvor" / "GlobalMgr.db";
}

ProfileFile OpenProfileFile(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that cannot be created yields kProfileNoFolder with no descriptor.
  if (!fs::is_directory(folder, ec)) return ProfileFile(folder / "GlobalMgr.db", -1, kProfileNoFolder);
  const fs::path path = folder / "GlobalMgr.db";
  // In the user's own folder: a link planted there must not steer an elevated run's writes.
  int fd = platform::OpenNoFollow(path, O_RDWR);
  if (fd >= 0) return ProfileFile(path, fd, kProfileExisted);
  // Any failure other than a missing file yields kProfileOpenFailed instead of creating a file.
  if (errno != ENOENT) return ProfileFile(path, -1, kProfileOpenFailed);
  // The new file has mode 0600 and stays empty until WriteProfile.
  fd = platform::OpenNoFollow(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return ProfileFile(path, -1, kProfileOpenFailed);
  return ProfileFile(path, fd, kProfileCreated);
}

ProfileFile OpenProfileFile() {
  const auto path = ProfilePath();
  if (!path) return ProfileFile({}, -1, kProfileNoFolder);
  return OpenProfileFile(path->parent_path());
}

StoredProfile ReadProfileText(std::string_view text) {
  StoredProfile stored;
  bool in_profile = false;
  bool seen[5] = {};
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    // A last line without a newline is taken whole and ends the loop.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // Blank lines and ';' comment lines are skipped.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Any header starts or ends the Profile section, compared without case; a header without ']'
      // ends it.
      in_profile = close != std::string_view::npos &&
                   EqualsNoCase(Trim(line.substr(1, close - 1)), "Profile");
      continue;
    }
    if (!in_profile) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    // Matching single or double quotes around a value are stripped, e.g. "ab" in double quotes
    // becomes ab.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string* targets[4] = {&stored.config1, &stored.config2, &stored.config3, &stored.config4};
    // Indexes 0 to 3 map to the texts config1 to config4, and index 4 to the number config5.
    for (int i = 0; i < 5; ++i) {
      if (!EqualsNoCase(key, fmt::format("config{}", i + 1)) || seen[i]) continue;
      seen[i] = true;  // the first line of a key counts, as in the Windows reader
      if (i < 4) *targets[i] = std::string(value.substr(0, kMaxValueChars));
      else stored.config5 = LeadingNumber(value);
    }
  }
  return stored;
}

StoredProfile ReadProfile(const fs::path& path) {
  // Opened again by name after OpenProfileFile: whatever stands there now must not hold the read.
  return ReadProfileText(platform::ReadFileNoFollow(path).value_or(std::string()));
}

ProfileCheck CheckStoredProfile(const StoredProfile& stored, const ProfileInputs& in) {
  ProfileCheck check;
  // A match needs the CPU digest to be equal plus either the adapter or the disk digest, all
  // compared without case.
  const bool match =
      EqualsNoCase(stored.config4, in.cpu_digest) &&
      (EqualsNoCase(stored.config2, in.adapter_digest) || EqualsNoCase(stored.config3, in.disk_digest));
  const auto id = ParseMachineIdHex(stored.config1);
  // Without a parseable stored identifier, neither accepted nor want_cpu_brand is set.
  if (!id) return check;
  if (match) check.stored_id = id;
  const int have = int{in.has_adapter} + int{in.has_disk} + int{in.has_cpu};
  const int kept = int{!stored.config2.empty()} + int{!stored.config3.empty()} +
                   int{!stored.config4.empty()};
  // Worked case: config5 is 0, a CPU brand is present, config3 is empty, have is 2 and kept is 2,
  // so the caller recomputes with the CPU brand instead of taking the stored identifier.
  if (stored.config5 == 0 && in.has_cpu && !(!stored.config2.empty() && !stored.config3.empty()) &&
      have != 3 && have >= kept) {
    check.want_cpu_brand = true;
    return check;
  }
  // Accepted only if the hardware offers no more inputs than the profile kept: e.g. have 3 against
  // kept 2 rejects even a match.
  check.accepted = match && have <= kept;
  return check;
}

std::string ProfileText(const MachineId& id, const ProfileInputs& in) {
  // Lines end in CRLF and config5 is written as 1, so a rewritten profile no longer takes the
  // CPU-brand path.
  return fmt::format("[Profile]\r\nconfig1={}\r\nconfig2={}\r\nconfig3={}\r\nconfig4={}\r\nconfig5=1\r\n",
                     FormatMachineId(id), in.adapter_digest, in.disk_digest, in.cpu_digest);
}

bool WriteProfile(const fs::path& path, const MachineId& id, const ProfileInputs& inputs) {
  return platform::ReplaceFileContents(path, ProfileText(id, inputs), 0600) == 0;
}

std::optional<MachineId> ParseMachineIdHex(std::string_view text) {
  // Exactly 32 hex digits, two per byte.
  if (text.size() != 32) return std::nullopt;
  MachineId id{};
  for (size_t i = 0; i < 16; ++i) {
    const char* first = text.data() + i * 2;
    const auto [end, ec] = std::from_chars(first, first + 2, id[i], 16);
    if (ec != std::errc() || end != first + 2) return std::nullopt;
  }
  return id;
}

std::string FormatMachineId(const MachineId& id) {
  std::string text;
  // Two lower-case hex digits per byte, giving 32 characters for 16 bytes.
  for (uint8_t b : id) text += fmt::format("{:02x}", b);
  return text;
}

}  // namespace sysinfo
