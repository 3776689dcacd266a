/*
 * Looks up the letter's folder, reads its real facts under the upper-case letter, then lays the
 * machine root's test overrides over them; a letter without a folder gives nullopt.
 */
#include "platform/machine/drive_facts.h"

#include "platform/machine/drive_facts_internal.h"
#include "platform/machine/drive_table.h"

namespace platform {

std::optional<DriveFacts> ReadDriveFacts(wchar_t letter) {
  const auto folder = DriveFolder(letter);
  if (!folder) return std::nullopt;
  const wchar_t upper = (letter >= L'a' && letter <= L'z') ? letter - L'a' + L'A' : letter;
  DriveFacts facts = internal::ReadRealDriveFacts(upper, *folder);
  internal::ApplyDriveFactOverrides(facts);
  return facts;
}

}  // namespace platform
