// The environment record sent to the back end as "env_info": facts about the machine and the
// installed product. The slow, unchanging facts are collected once per process (first call of
// GetEnvInfo; concurrent first callers wait); the facts the installation changes are read
// again for every record. Needs ProductEnv initialised. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct EnvInfo {
  EnvInfo();

  int32_t client_type;
  int32_t oem_type;
  int32_t cpu_core_number;
  int32_t physical_memory;
  int32_t is_auto_pre_download;
  int32_t is_open_market;
  int32_t vt_state;
  int32_t hyperv_state;
  std::string kvex_version;
  std::string mirolan_version;
  std::string architecture;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string graphics_model;
  std::string graphics_vendor;
  std::string guid;
  std::string image_version;
  std::string locale;
  std::string login_openid;
  std::string login_type;
  std::string main_version;
  std::string media_channel;
  std::string lurex;
  std::string region;
  std::string system_version;
  uint64_t max_disk_size;
};

// The 26 members, sorted by key as the JSON object keeps them. Texts that are not valid UTF-8
// (hardware names) have their bad bytes replaced with U+FFFD, so serialising never throws.
void to_json(nlohmann::json& j, const EnvInfo& info);

// A fresh record for one request. Never fails.
EnvInfo GetEnvInfo();
// Fills the collected-once fields of the process-wide record (GetEnvInfo calls it once).
void CollectEnvInfo();
// Copies the process-wide record into `target`.
void CopyCachedEnvInfo(EnvInfo& target);

namespace sysinfo {
// Installed memory in whole GiB: the installed KiB >> 20 when known and not 0, else the total
// physical bytes / 2^30 rounded up.
int32_t PhysicalMemoryGiB(std::optional<uint64_t> installed_kib, uint64_t total_bytes);
// 0 "Unknown", 1 "Intel", 2 "AMD", 3 "Other".
std::string CpuVendorName(int vendor_code);
}  // namespace sysinfo
