// The machine-identifier profile "GlobalMgr.db": an INI file in the roaming application-data
// folder under "Zorvane\telvor" that remembers the last identifier ("config1") with digests of
// the inputs it came from ("config2" adapter, "config3" disk, "config4" processor) and
// "config5" = 1 for a profile this program wrote.
//
// Writing never leaves a half-written profile: the text goes to a temporary file beside it,
// which then replaces the profile by rename. A stored identifier is used only when it is 32
// hexadecimal digits. Runs on the thread that computes the identifier; no state.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sysinfo {

using MachineId = std::array<uint8_t, 16>;

// Codes of OpenProfileFile.
inline constexpr uint32_t kProfileExisted = 80;
inline constexpr uint32_t kProfileCreated = 0;
inline constexpr uint32_t kProfileOpenFailed = 1631;
inline constexpr uint32_t kProfileNoFolder = 3;

// The open profile. Owns its descriptor; valid() when the file could be opened or created.
class ProfileFile {
 public:
  ProfileFile() = default;
  ProfileFile(std::filesystem::path path, int fd, uint32_t code)
      : path_(std::move(path)), fd_(fd), code_(code) {}
  ~ProfileFile();
  ProfileFile(ProfileFile&& other) noexcept;
  ProfileFile& operator=(ProfileFile&& other) noexcept;
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;

  bool valid() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  uint32_t code() const { return code_; }
  void Close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  uint32_t code_ = kProfileOpenFailed;
};

// The profile's path: the roaming application-data folder + "Zorvane\telvor\GlobalMgr.db";
// nullopt when the folder is unknown.
std::optional<std::filesystem::path> ProfilePath();

// Opens the profile in `folder` (made with its parents when missing), creating an empty file
// when there is none. Code: 80 existed, 0 created, 1631 neither, 3 the folder could not be made.
ProfileFile OpenProfileFile(const std::filesystem::path& folder);
// The same in the real profile folder.
ProfileFile OpenProfileFile();

// The stored values as the INI reader gives them: section and key names case-insensitive,
// values trimmed of blanks and of one pair of enclosing quotes, texts cut to 32 characters,
// "config5" read as a leading decimal number (0 when absent).
struct StoredProfile {
  std::string config1, config2, config3, config4;
  int config5 = 0;
};
StoredProfile ReadProfileText(std::string_view ini_text);
StoredProfile ReadProfile(const std::filesystem::path& path);

// Digests of the inputs (32 lower-case hex, empty for an input not obtained) and the flags.
struct ProfileInputs {
  std::string adapter_digest;
  std::string disk_digest;
  std::string cpu_digest;
  bool has_adapter = false;
  bool has_disk = false;
  bool has_cpu = false;
};

// The acceptance rule over the stored values. Accepts (and gives the stored identifier) when
// the digests match and no more inputs are obtained now than were stored; sets
// `want_cpu_brand` (and rejects) for a profile of an earlier writer that lacked the processor
// brand as the Part's rule 6 describes. "config1" must be 32 hexadecimal digits; anything else
// is rejected.
struct ProfileCheck {
  bool accepted = false;
  bool want_cpu_brand = false;
  std::optional<MachineId> stored_id;  // set when the digests matched and config1 is valid
};
ProfileCheck CheckStoredProfile(const StoredProfile& stored, const ProfileInputs& inputs);

// The whole profile text for an identifier and digests (lines ended by CR LF).
std::string ProfileText(const MachineId& id, const ProfileInputs& inputs);

// Replaces the profile at `path` with ProfileText (temporary file, then rename). False when
// any step failed; the old profile then stays whole.
bool WriteProfile(const std::filesystem::path& path, const MachineId& id,
                  const ProfileInputs& inputs);

// 32 hexadecimal digits (either case) as 16 bytes; nullopt for anything else.
std::optional<MachineId> ParseMachineIdHex(std::string_view text);
// 16 bytes as 32 lower-case hexadecimal digits.
std::string FormatMachineId(const MachineId& id);

}  // namespace sysinfo
