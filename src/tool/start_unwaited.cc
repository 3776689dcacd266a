/*
 * Starts a program through utils::ShellExecuteAndWait with its wait turned off and an empty
 * working folder. A nonzero result is logged together with the failure text it fills in, then
 * returned unchanged.
 */
#include "src/tool/start_unwaited.h"

#include <string>

#include "common/log/logger.h"
#include "common/utils/system.h"

namespace mirolan {

uint32_t StartUnwaited(std::string_view what, std::wstring_view program,
                       std::wstring_view parameters) {
  std::string failure;
  const uint32_t result =
      utils::ShellExecuteAndWait(program, parameters, false, L"", false, &failure);
  if (result != 0) {
    Logger::Instance().Log("start {} fail, error {}: {}", what, result, failure);
  }
  return result;
}

}  // namespace mirolan
