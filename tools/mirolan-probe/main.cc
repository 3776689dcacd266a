// mirolan-probe: prints what the host probes find on this machine, in the machine root of
// $MIROLAN_ROOT, so a tester can compare it with the registry and the identifier profile:
//   mirolan-probe [--guid] [--env] [--drives] [--system]
// Without options everything is printed. --guid prints the machine identifier alone on its
// line; --env the environment record as JSON (sorted keys, one line); --drives the drive facts
// with the data drive and the solid-state result; --system the processor, virtualisation and
// graphics facts. Running it makes the machine root when missing and writes the probes'
// registry caches and the identifier's profile as the installer would (--help says so).
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
#include "platform/machine/full_disk.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/machine_root_check.h"
#include "tools/options/tool_options.h"

namespace {

constexpr char kUsage[] =
    "usage: mirolan-probe [--guid] [--env] [--drives] [--system]\n"
    "Prints what the installer's host probes find, in the machine root $MIROLAN_ROOT:\n"
    "  --guid     the machine identifier, alone on its line\n"
    "  --env      the environment record sent to the back end, as JSON on one line\n"
    "  --drives   the drive facts, the data drive and the solid-state drive chosen\n"
    "  --system   processor, system, virtualisation and OpenGL facts\n"
    "Without an option it prints all four. Like the installer, it writes as it probes: it\n"
    "makes the machine root when missing (registry store, drive C: and the known folders), the\n"
    "probes' caches under the product key (HKLM\\SOFTWARE\\Zorvane\\Mirolan) and the machine\n"
    "identifier's profile (GlobalMgr.db); --help and --version touch nothing.\n"
    "Exit 0 printed, 2 an unknown option or argument (named), 73 the machine root cannot be\n"
    "used (it cannot be made or written, its disk is full; the cause is named), as for the\n"
    "installer.\n"
    "mirolan-probe --version prints the version.\n";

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
  using tool_options::Option;
  const std::vector<Option> known = {
      Option::Flag({"--help", "-h"}), Option::Flag({"--version"}), Option::Flag({"--guid"}),
      Option::Flag({"--env"}),        Option::Flag({"--drives"}),  Option::Flag({"--system"}),
  };
  std::string error;
  const std::optional<tool_options::Parsed> parsed =
      tool_options::Parse(std::vector<std::string>(argv + 1, argv + argc), known, error);
  if (!parsed) return tool_options::UsageError(std::cerr, "mirolan-probe", error);
  if (parsed->Has("--help")) {
    std::cout << kUsage;
    return 0;
  }
  if (parsed->Has("--version")) {
    PrintVersionLine(std::cout, "mirolan-probe");
    return 0;
  }
  if (!parsed->operands.empty()) {
    return tool_options::UsageError(std::cerr, "mirolan-probe",
                                    "unexpected argument '" + parsed->operands[0] + "'");
  }
  std::set<std::string> parts;
  for (const tool_options::Given& given : parsed->given) parts.insert(given.name);
  // As the installer does: a root that cannot hold the machine would only give empty facts.
  if (const std::optional<std::string> unusable = platform::UnwritableMachineRoot()) {
    std::fprintf(stderr, "mirolan-probe: %s (see MIROLAN_ROOT)\n", unusable->c_str());
    return platform::kUnusableRootExitCode;
  }
  const bool all = parts.empty();
  ProductEnv::Instance().Init(L"Mirolan");
  if (all || parts.count("--guid")) fmt::print("{}\n", GetMachineGuid());
  if (all || parts.count("--system")) PrintSystem();
  if (all || parts.count("--env")) fmt::print("{}\n", nlohmann::json(GetEnvInfo()).dump());
  if (all || parts.count("--drives")) PrintDrives();
  // The probes give up their writes quietly; a disk that filled up meanwhile is said here.
  if (const std::optional<std::string> full = platform::FullDiskAt(platform::MachineRoot())) {
    std::fprintf(stderr,
                 "mirolan-probe: the probes' caches and the identifier's profile may be lost: "
                 "%s\n",
                 full->c_str());
    return platform::kUnusableRootExitCode;
  }
  return 0;
}
