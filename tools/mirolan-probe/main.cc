// mirolan-probe: prints what the host probes find on this machine, in the machine root of
// $MIROLAN_ROOT, so a tester can compare it with the registry and the identifier profile:
//   mirolan-probe [--guid] [--env] [--drives] [--system]
// Without options everything is printed. --guid prints the machine identifier alone on its
// line; --env the environment record as JSON (sorted keys, one line); --drives the drive facts
// with the data drive and the solid-state result; --system the processor, virtualisation and
// graphics facts. Running it writes the probes' registry caches and profile as the installer
// would.
#include <cstdio>
#include <iostream>
#include <set>
#include <string>

#include <fmt/core.h>

#include "common/env/build_version.h"
#include "common/env/product_env.h"
#include "common/sysinfo/disk_drive_map.h"
#include "common/sysinfo/drive_choice.h"
#include "common/sysinfo/env_info.h"
#include "common/sysinfo/graphic_info_detector.h"
#include "common/sysinfo/machine_guid.h"
#include "common/sysinfo/system_facts.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_facts.h"
#include "platform/machine/drive_table.h"

namespace {

void PrintDrives() {
  const uint32_t mask = platform::DriveLetters();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const auto facts = platform::ReadDriveFacts(letter);
    if (!facts) continue;
    std::string disk = "none";
    if (facts->disk) {
      disk = fmt::format("{} (number {}, bus {}, solid-state answers: trim {}, seek penalty {})",
                         facts->disk->name, facts->disk->number, facts->disk->bus_type,
                         facts->disk->trim_enabled ? (*facts->disk->trim_enabled ? "on" : "off") : "-",
                         facts->disk->incurs_seek_penalty
                             ? (*facts->disk->incurs_seek_penalty ? "yes" : "no") : "-");
    }
    fmt::print("drive {}: folder={} type={} fs={} free={} available={} read_only={} disk={}\n",
               static_cast<char>(letter), facts->folder.string(), facts->drive_type,
               platform::WideToUtf8(facts->file_system), facts->free_bytes,
               facts->available_bytes, facts->read_only, disk);
  }
  const DataDrive data = ChooseDataDrive();
  fmt::print("data drive: {} ({} bytes available)\n", static_cast<char>(data.letter), data.free_bytes);
  DiskDriveMap map;
  const SsdDrive ssd = map.FindSsdDrives();
  fmt::print("solid-state drive: {} ({} GiB free)\n",
             ssd.letter ? std::string(1, static_cast<char>(ssd.letter)) : std::string("none"),
             ssd.free_gib);
}

void PrintSystem() {
  fmt::print("architecture: {}\n", GetArchitecture());
  fmt::print("system version: {}\n", GetSystemVersion());
  fmt::print("vt supported: {}\nhyper-v state: {}\nvt state: {}\n", IsVtSupported(),
             GetHyperVState(), GetVtState());
  fmt::print("baseboard vendor: {}\n", GetBaseBoardVendor());
  GraphicInfoDetector& gpu = GraphicInfoDetector::GetInstance();
  gpu.FetchOpenglInfo();
  const auto v = gpu.Read();
  fmt::print("opengl: vendor={} renderer={} version={} core={}.{} class={}\n", v.opengl_vendor,
             v.opengl_renderer, v.opengl_version, v.opengl_major, v.opengl_minor, v.vendor_class);
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: mirolan-probe [--guid] [--env] [--drives] [--system] [--version]\n");
      return 0;
    }
    if (arg == "--version") {
      PrintVersionLine(std::cout, "mirolan-probe");
      return 0;
    }
    if (arg != "--guid" && arg != "--env" && arg != "--drives" && arg != "--system") {
      std::fprintf(stderr, "mirolan-probe: unknown option %s\n", arg.c_str());
      return 2;
    }
    parts.insert(arg);
  }
  const bool all = parts.empty();
  ProductEnv::Instance().Init(L"Mirolan");
  if (all || parts.count("--guid")) fmt::print("{}\n", GetMachineGuid());
  if (all || parts.count("--system")) PrintSystem();
  if (all || parts.count("--env")) fmt::print("{}\n", nlohmann::json(GetEnvInfo()).dump());
  if (all || parts.count("--drives")) PrintDrives();
  return 0;
}
