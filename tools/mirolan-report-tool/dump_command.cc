#include "tools/mirolan-report-tool/dump_command.h"

#include <exception>
#include <string>
#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base/json_text.h"

namespace {

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

nlohmann::ordered_json ColumnValue(const SQLite::Column& column) {
  if (column.isInteger()) return column.getInt64();
  if (column.isFloat()) return column.getDouble();
  if (column.isNull()) return nullptr;
  const char* data = static_cast<const char*>(column.getBlob());
  std::string bytes(data == nullptr ? "" : data, static_cast<size_t>(column.getBytes()));
  if (std::string_view(column.getName()) == "event_content") {
    nlohmann::ordered_json parsed = platform::ParseOutsideJson(bytes);
    if (!parsed.is_discarded()) return parsed;
  }
  return bytes;
}

}  // namespace

int RunDump(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc != 2) {
    fmt::print(err, "usage: mirolan-report-tool dump FILE\n");
    return kUsage;
  }
  try {
    SQLite::Database db(argv[1], SQLite::OPEN_READONLY, 3000);
    SQLite::Statement rows(db, "SELECT * FROM telvor_events ORDER BY id");
    while (rows.executeStep()) {
      nlohmann::ordered_json line = nlohmann::ordered_json::object();
      for (int i = 0; i < rows.getColumnCount(); ++i)
        line[rows.getColumnName(i)] = ColumnValue(rows.getColumn(i));
      fmt::print(out, "{}\n",
                 line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    return kDone;
  } catch (const std::exception& e) {
    fmt::print(err, "mirolan-report-tool dump: {}: {}\n", argv[1], e.what());
    return kFailed;
  }
}
