// Computes the machine identifier in a process of its own, with inputs from its command line,
// and prints it. Used by the cross-process tests of the identifier.
//   machine_guid_child MAC_HEX BRAND MARKER_FILE SLEEP_MS LINGER_MS
// The adapter source creates MARKER_FILE (so the test sees that this process computes), then
// sleeps SLEEP_MS. After printing, the process stays LINGER_MS, holding the section.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "common/sysinfo/machine_guid.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string mac_hex = argv[1];
  const std::string brand = argv[2];
  const std::string marker = argv[3];
  const int sleep_ms = std::stoi(argv[4]);
  MachineIdSources sources;
  sources.mac = [&] {
    std::ofstream(marker) << getpid();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    MacAddress mac{};
    for (size_t i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(std::stoi(mac_hex.substr(i * 2, 2), nullptr, 16));
    return mac;
  };
  sources.disk = [] { return std::optional<DiskIdentity>(); };
  sources.cpu_brand = [&] { return brand; };
  SetMachineIdSources(sources);
  std::printf("%s\n", GetMachineGuid().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[5])));
  return 0;
}
