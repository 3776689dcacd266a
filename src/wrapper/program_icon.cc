/*
 * Loads icon resource kProgramIconId from the module held by the UI kit's paint manager.
 */
#include "src/wrapper/program_icon.h"

#include "platform/ui/ui.h"

namespace mirolan {

ui::HICON ProgramIcon() {
  return ui::LoadIconW(static_cast<platform::HMODULE>(ui::PaintManager::instance()),
                       kProgramIconId);
}

}  // namespace mirolan
