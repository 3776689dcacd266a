/*
 * Keeps a bit mask in the registry of which known OEM names have marked this machine. Mark looks
 * the name up in kOemBits, reads the stored QWORD under the product key, ORs in the name's bit and
 * writes back only when that adds a bit. The atomic marked_ lets only the first call per object
 * have any effect.
 */
#include "src/impl/oem_counter.h"

#include <array>
#include <cstdint>
#include <utility>

#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/log/logger.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"

namespace mirolan {
namespace {

constexpr std::array<std::pair<std::string_view, uint64_t>, 4> kOemBits = {{
    {"qzp", 1},
    {"kwy", 2},
    {"pemo", 4},
    {"zazizi", 8},
}};

}  // namespace

void OemCounter::Mark(std::string_view name) {
  // The flag is set before the lookup, so even an unknown name uses up the object's one call.
  if (marked_.exchange(true)) return;
  uint64_t bit = 0;
  for (const auto& [oem, value] : kOemBits) {
    if (oem == name) bit = value;
  }
  if (bit == 0) return;
  const std::wstring key = ProductEnv::Instance().RegistryKey(0);
  const uint64_t old_value =
      env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, key, L"OemCounter").value_or(0);
  // With a stored 5 and "kwy" (bit 2) the value becomes 7 and is written; with "qzp" (bit 1) it
  // stays 5 and nothing is written.
  const uint64_t new_value = old_value | bit;
  if (new_value == old_value) return;
  if (!utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, key, L"OemCounter", new_value))
    Logger::Instance().Log("write registry fail: {}\\OemCounter", utils::WideToUtf8(key));
}

}  // namespace mirolan
