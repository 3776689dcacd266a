/*
 * Forwards a partial edit to the global run state's error record.
 */
#include "src/impl/error_record.h"

void EditErrorRecord(const std::function<void(ErrorRecord&)>& edit) {
  GlobalConfig::Instance().run_state().EditErrorRecord(edit);
}
