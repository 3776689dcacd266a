// Pieces of drive_facts.h shared by its implementation files only.
#pragma once

#include "platform/machine/drive_facts.h"

namespace platform::internal {

// The facts read from the system for a drive whose folder is `folder`.
DriveFacts ReadRealDriveFacts(wchar_t letter, const std::filesystem::path& folder);

// Applies the machine root's overrides for facts.letter.
void ApplyDriveFactOverrides(DriveFacts& facts);

}  // namespace platform::internal
