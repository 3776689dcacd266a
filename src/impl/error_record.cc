#include "src/impl/error_record.h"

void EditErrorRecord(const std::function<void(ErrorRecord&)>& edit) {
  GlobalConfig& config = GlobalConfig::Instance();
  ErrorRecord record = config.error_record();
  edit(record);
  config.RecordError(record.error_code, record.detail_codes, record.error_messages);
}
