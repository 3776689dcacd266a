/*
 * Gathers this machine's and product's facts and writes them as "diagnosis.log".
 * MachineDiagnosisFacts fills a DiagnosisFacts from the processor, system, display adapters,
 * ProductEnv versions, machine id and channel. DiagnosisLogText turns those facts into CR LF
 * lines, and WriteDiagnosisLog puts that text into a new file without following a link.
 */
#include "common/feedback/diagnosis_log.h"

#include <cstdio>

#include <fmt/format.h>

#include "common/env/product_env.h"
#include "common/sysinfo/cpu_info.h"
#include "common/sysinfo/machine_guid.h"
#include "common/sysinfo/system_facts.h"
#include "common/utils/text.h"
#include "platform/base/open_no_follow.h"
#include "platform/base/scoped_file.h"
#include "platform/host/display_devices.h"

namespace diagnosis {

DiagnosisFacts MachineDiagnosisFacts() {
  const ProductEnv& env = ProductEnv::Instance();
  DiagnosisFacts facts;
  int vendor = 0;
  GetCpuInfo(vendor, facts.cpu_brand);
  facts.system_version = GetSystemVersion();
  facts.gpus = platform::DisplayAdapterNames();
  facts.main_version = utils::WideToUtf8(env.Version());
  facts.mirolan_version = utils::WideToUtf8(env.ComponentVersion(1));
  facts.image_version = utils::WideToUtf8(env.ComponentVersion(3));
  facts.kvex_version = utils::WideToUtf8(env.ComponentVersion(2));
  facts.machine_id = GetMachineGuid();
  facts.channel_id = env.ChannelId();
  return facts;
}

std::string DiagnosisLogText(const DiagnosisFacts& facts) {
  std::string text;
  const auto line = [&text](std::string_view content) {
    text.append(content);
    text.append("\r\n");
  };
  line("CPU: " + facts.cpu_brand);
  line("windows version: " + facts.system_version);
  // The heading stands on its own line with the adapters below it, one per line. An empty adapter
  // list leaves only the heading.
  line("GPU: ");
  for (const auto& gpu : facts.gpus) line(gpu);
  line("MainVersion: " + facts.main_version);
  line("MirolanVersion: " + facts.mirolan_version);
  line("ImageVersion: " + facts.image_version);
  line("KvexVersion: " + facts.kvex_version);
  line("GUID: " + facts.machine_id);
  line(fmt::format("ChannelId: {}", facts.channel_id));
  return text;
}

bool WriteDiagnosisLog(const std::filesystem::path& path, const DiagnosisFacts& facts) {
  // The file is created with mode 0600, or truncated if it already exists. A link at the path
  // makes the open fail, so the function returns false.
  platform::ScopedFile out(platform::FOpenNoFollow(path, "wb", 0600));
  if (!out) return false;
  const std::string text = DiagnosisLogText(facts);
  // Success needs every byte written and a successful flush; the flush surfaces write errors that
  // are still buffered.
  return std::fwrite(text.data(), 1, text.size(), out.get()) == text.size() &&
         std::fflush(out.get()) == 0;
}

}  // namespace diagnosis
