// The machine identifier: 32 lower-case hexadecimal characters, the MD5 of hardware facts (an
// adapter address, a disk identity and, in one case, the processor brand), kept stable by the
// profile "GlobalMgr.db" (machine_profile.h) and shared by all running processes of one
// executable file through a 32-byte section:
//   offset 0, 4 bytes: state word (0 not computed, 255 being computed, 1 ready);
//   offset 4, 12 bytes: zero; offset 16, 16 bytes: the identifier.
// The section is a named file mapping of the platform layer (platform/kernel/kernel.h) named
// after the executable's path, so it lives exactly while some process of that executable
// holds it, and starts zeroed.
//
// One process computes; the others take its result. The computing process holds a named
// mutex while the word reads 255; a process that dies while computing abandons that mutex, and
// the next waiter computes in its place. A waiter gives up after kMachineIdWaitLimit and
// computes for itself without publishing, so no process waits without bound.
//
// Threads: GetMachineGuid may be called from any thread; the first caller computes, concurrent
// first callers wait for it. Nothing is logged; nothing fails towards the caller.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/sysinfo/adapter_address.h"
#include "common/sysinfo/disk_identity.h"
#include "common/sysinfo/machine_profile.h"

namespace KJMacID {
// Lives on the stack of the computing call; it has no data.
class CSeqIDGenerator {
 public:
  virtual ~CSeqIDGenerator() = default;
};
}  // namespace KJMacID

inline constexpr std::chrono::milliseconds kMachineIdWaitLimit{30000};

// The hardware facts the identifier is made of. Tests replace the sources; the default ones
// ask the machine.
struct MachineIdInputs {
  MacAddress mac{};                   // always obtained (the fixed address at worst)
  std::optional<DiskIdentity> disk;   // nullopt: no disk identity
  std::string cpu_brand;              // empty: not obtained
};
struct MachineIdSources {
  std::function<MacAddress()> mac;
  std::function<std::optional<DiskIdentity>()> disk;
  std::function<std::string()> cpu_brand;
};
MachineIdSources DefaultMachineIdSources();
// Replaces the sources of this process's computation (before the first GetMachineGuid).
void SetMachineIdSources(MachineIdSources sources);

// MD5 of the text's bytes: the digest and its 32 lower-case hexadecimal characters plus a
// terminating zero.
void Md5Hex(std::string_view text, uint8_t digest[16], char hex[33]);

namespace sysinfo {

// Computes the identifier from `inputs` against the profile in `profile_folder` (nullopt: no
// profile can be had), rewriting the profile as the rules say. Pure apart from that file.
MachineId ComputeMachineId(const MachineIdInputs& inputs,
                           const std::optional<std::filesystem::path>& profile_folder);

// The section name for an executable path.
std::wstring MachineIdSectionName(const std::filesystem::path& executable);

}  // namespace sysinfo

// Computes the identifier with the current sources and the real profile and leaves it at
// offset 16 of this process's section (a process-local buffer when no section can be had).
bool GenerateSeqId();

// The process-wide text (32 lower-case hexadecimal characters).
const std::string& GetMachineGuid();
