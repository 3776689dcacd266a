/*
 * Computes the machine identifier once per process and shares it among processes of the same
 * executable through a small named mapped section. When the section's state word already reads
 * ready, a caller reads the stored bytes. Otherwise a named mutex lets one process compute, moving
 * the word from not computed through computing to ready around ComputeInto. ComputeInto gathers
 * hardware inputs from replaceable sources and passes them, with the profile folder, to
 * ComputeMachineId, which either returns the identifier stored in the profile or hashes the inputs
 * and rewrites the profile. GetMachineGuid formats the result once into a cached string.
 */
#include "common/sysinfo/machine_guid.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/sysinfo/cpu_info.h"
#include "common/utils/md5.h"
#include "platform/base/wide.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/process/self_process.h"

namespace {

namespace fs = std::filesystem;

// Values of the four-byte state word at offset 0 of the section.
constexpr uint32_t kStateNotComputed = 0;
constexpr uint32_t kStateComputing = 255;
constexpr uint32_t kStateReady = 1;
// The identifier's 16 bytes start 16 bytes into the 32-byte section.
constexpr size_t kSectionSize = 32;
constexpr size_t kIdOffset = 16;

std::mutex g_sources_mutex;
MachineIdSources g_sources;  // guarded by g_sources_mutex; empty members use the defaults

// The sources are copied under the lock and then called unlocked, so a slow source does not block
// SetMachineIdSources; each unset member falls back to its default.
MachineIdInputs GatherInputs() {
  MachineIdSources sources;
  {
    std::lock_guard lock(g_sources_mutex);
    sources = g_sources;
  }
  const MachineIdSources defaults = DefaultMachineIdSources();
  MachineIdInputs inputs;
  inputs.mac = (sources.mac ? sources.mac : defaults.mac)();
  inputs.disk = (sources.disk ? sources.disk : defaults.disk)();
  inputs.cpu_brand = (sources.cpu_brand ? sources.cpu_brand : defaults.cpu_brand)();
  return inputs;
}

// Md5Hex fills and zero-terminates the 33-byte buffer, so it converts directly to the string.
std::string DigestOf(std::string_view text) {
  uint8_t digest[16];
  char hex[33];
  Md5Hex(text, digest, hex);
  return hex;
}

// The section of this process: mapped once, kept for the life of the process (the mapping is
// what keeps the shared identifier alive for other processes of this executable).
struct Section {
  uint8_t* base = nullptr;
  std::wstring lock_name;
};

// Made once per process by the static initialiser; if the mapping fails, base stays null and
// callers fall back to g_local_id.
Section& ProcessSection() {
  static Section section = [] {
    Section s;
    const std::wstring name = sysinfo::MachineIdSectionName(platform::SelfExePath());
    // The handle goes at the end of this block: the view keeps the object.
    const platform::ScopedHandle mapping(platform::CreateFileMappingW(kSectionSize, name));
    if (!mapping) return s;
    void* view =
        platform::MapViewOfFile(mapping.get(), platform::FILE_MAP_ALL_ACCESS, 0, kSectionSize);
    s.base = static_cast<uint8_t*>(view);
    s.lock_name = name + L"_lock";
    return s;
  }();
  return section;
}

// An atomic view of the section's first four bytes, which other processes mapping the section
// share.
std::atomic_ref<uint32_t> StateWord(uint8_t* base) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base));
}

// Owns a named mutex handle; releases ownership when it was acquired.
class NamedLock {
 public:
  explicit NamedLock(const std::wstring& name) : handle_(platform::CreateMutexW(false, name)) {}
  ~NamedLock() {
    if (owned_) platform::ReleaseMutex(handle_.get());
  }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  bool Acquire(std::chrono::milliseconds limit) {
    if (!handle_) return false;
    const uint32_t r =
        platform::WaitForSingleObject(handle_.get(), static_cast<uint32_t>(limit.count()));
    // An abandoned mutex counts as owned: its previous owner died, and the new owner then finds
    // the state word that owner left.
    owned_ = r == platform::WAIT_OBJECT_0 || r == platform::WAIT_ABANDONED;
    return owned_;
  }

 private:
  platform::ScopedHandle handle_;
  bool owned_ = false;
};

sysinfo::MachineId g_local_id{};  // the identifier when no section could be had

// Writes 16 bytes at id_bytes. With no profile path, folder is nullopt and ComputeMachineId works
// without a profile.
void ComputeInto(uint8_t* id_bytes) {
  KJMacID::CSeqIDGenerator generator;
  const std::optional<fs::path> folder = [] () -> std::optional<fs::path> {
    const auto path = sysinfo::ProfilePath();
    if (!path) return std::nullopt;
    return path->parent_path();
  }();
  const sysinfo::MachineId id = sysinfo::ComputeMachineId(GatherInputs(), folder);
  std::memcpy(id_bytes, id.data(), id.size());
}

sysinfo::MachineId ReadId(const uint8_t* id_bytes) {
  sysinfo::MachineId id;
  std::memcpy(id.data(), id_bytes, id.size());
  return id;
}

// The identifier through the shared section.
sysinfo::MachineId SharedMachineId() {
  Section& section = ProcessSection();
  // Without a section, every call recomputes into the process-local buffer; GetMachineGuid calls
  // this only once.
  if (!section.base) {
    ComputeInto(g_local_id.data());
    return g_local_id;
  }
  uint8_t* id_bytes = section.base + kIdOffset;
  auto state = StateWord(section.base);
  // A fast path without the named mutex: the acquire load pairs with the publishing of ready
  // below, so the identifier bytes are visible.
  if (state.load(std::memory_order_acquire) == kStateReady) return ReadId(id_bytes);

  NamedLock lock(section.lock_name);
  if (!lock.Acquire(kMachineIdWaitLimit)) {
    // The computing process is stuck: compute for ourselves, leave the section alone.
    sysinfo::MachineId own{};
    ComputeInto(own.data());
    return own;
  }
  uint32_t expected = kStateNotComputed;
  // Three cases: 0 becomes 255 and this process computes; 1 means another process finished while
  // this one waited, so its bytes are read; 255 falls through to a recomputation.
  if (!state.compare_exchange_strong(expected, kStateComputing, std::memory_order_acq_rel) &&
      expected == kStateReady) {
    return ReadId(id_bytes);
  }
  // The word was 0, or 255 left by a process that died computing (we hold its lock now).
  state.store(kStateComputing, std::memory_order_release);
  ComputeInto(id_bytes);
  // Ready is published only after the bytes are written; the lock's destructor then releases the
  // mutex to the waiters.
  state.exchange(kStateReady, std::memory_order_acq_rel);
  return ReadId(id_bytes);
}

}  // namespace

MachineIdSources DefaultMachineIdSources() {
  MachineIdSources s;
  s.mac = [] {
    MacAddress mac{};
    GetMacAddress(mac);
    return mac;
  };
  s.disk = [] { return ReadDiskIdentity(); };
  s.cpu_brand = [] { return sysinfo::CpuBrand(sysinfo::RealCpuid()); };
  return s;
}

void SetMachineIdSources(MachineIdSources sources) {
  std::lock_guard lock(g_sources_mutex);
  g_sources = std::move(sources);
}

void Md5Hex(std::string_view text, uint8_t digest[16], char hex[33]) {
  // The hex copy takes 33 bytes: the 32 characters plus the terminating zero of c_str().
  const utils::Md5::Digest d = utils::Md5::Of(text.data(), text.size());
  std::memcpy(digest, d.data(), d.size());
  const std::string h = utils::Md5::ToHexLower(d);
  std::memcpy(hex, h.c_str(), 33);
}

namespace sysinfo {

MachineId ComputeMachineId(const MachineIdInputs& inputs,
                           const std::optional<fs::path>& profile_folder) {
  const std::string mac_text = FormatMacHex(inputs.mac);
  std::string disk_text;
  // Serial, model and firmware are joined with no separator.
  if (inputs.disk) disk_text = inputs.disk->serial + inputs.disk->model + inputs.disk->firmware;

  ProfileInputs digests;
  // Always true, as an adapter address is always obtained.
  digests.has_adapter = true;
  digests.has_disk = inputs.disk.has_value();
  digests.has_cpu = !inputs.cpu_brand.empty();
  digests.adapter_digest = DigestOf(mac_text);
  if (digests.has_disk) digests.disk_digest = DigestOf(disk_text);
  if (digests.has_cpu) digests.cpu_digest = DigestOf(inputs.cpu_brand);

  ProfileFile profile = profile_folder ? OpenProfileFile(*profile_folder)
                                       : ProfileFile({}, -1, kProfileNoFolder);
  bool want_cpu_brand = false;
  // Only a profile that already existed is checked; a newly created one has nothing to compare.
  if (profile.valid() && profile.code() == kProfileExisted) {
    const ProfileCheck check = CheckStoredProfile(ReadProfile(profile.path()), digests);
    // An accepted profile's identifier wins over the current hardware, so the identifier stays the
    // same after a partial hardware change.
    if (check.accepted && check.stored_id) return *check.stored_id;
    want_cpu_brand = check.want_cpu_brand;
  }

  // The source is the MAC hex followed by the disk text, with the CPU brand appended only when the
  // check asked for it; the identifier is the 16-byte MD5 of it.
  std::string source = mac_text + disk_text;
  if (want_cpu_brand) source += inputs.cpu_brand;
  const utils::Md5::Digest digest = utils::Md5::Of(source.data(), source.size());
  MachineId id;
  std::memcpy(id.data(), digest.data(), id.size());
  if (profile.valid()) WriteProfile(profile.path(), id, digests);  // a failure keeps the old file
  return id;
}

std::wstring MachineIdSectionName(const fs::path& executable) {
  const std::string path = executable.native();
  // The executable's native path is hashed, so each executable file gets its own Global section.
  const std::string hash = utils::Md5::ToHexLower(utils::Md5::Of(path.data(), path.size()));
  return platform::Utf8ToWide("Global\\KJGuid_" + hash);
}

}  // namespace sysinfo

bool GenerateSeqId() {
  Section& section = ProcessSection();
  // Recomputes without touching the state word, writing straight over the identifier bytes.
  ComputeInto(section.base ? section.base + kIdOffset : g_local_id.data());
  return true;
}

const std::string& GetMachineGuid() {
  static std::string text;
  static std::once_flag once;
  // Formatted once; later calls return the same string without touching the section.
  std::call_once(once, [] { text = sysinfo::FormatMachineId(SharedMachineId()); });
  return text;
}
