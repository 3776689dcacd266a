/*
 * Runs the dump command: after refusing files whose store or side files are not plain files, it
 * opens the queue read-only with a 3000 ms busy timeout, selects every row of telvor_events by id,
 * and writes each row as one JSON line built column by column through ColumnValue. Open failures
 * exit with kExitUsage; a failing query or read means the file is no queue.
 */
#include "tools/mirolan-report-tool/dump_command.h"

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "platform/base/json_text.h"
#include "platform/base/open_no_follow.h"
#include "platform/database_files/database_files.h"

namespace report_tool {
namespace {

// The column's storage class decides: integers and floats stay numbers, NULL becomes null, and
// text and blobs become byte strings; event_content is used as JSON only when it parses.
nlohmann::ordered_json ColumnValue(const SQLite::Column& column) {
  if (column.isInteger()) return column.getInt64();
  if (column.isFloat()) return column.getDouble();
  if (column.isNull()) return nullptr;
  const char* data = static_cast<const char*>(column.getBlob());
  // A null data pointer is replaced by "" so the string is built from a valid pointer with
  // getBytes() bytes.
  std::string bytes(data == nullptr ? "" : data, static_cast<size_t>(column.getBytes()));
  if (std::string_view(column.getName()) == "event_content") {
    nlohmann::ordered_json parsed = platform::ParseOutsideJson(bytes);
    if (!parsed.is_discarded()) return parsed;
  }
  return bytes;
}

}  // namespace

int RunDump(const Args& args, std::ostream& out, std::ostream& err) {
  // A FILE starting with "-" is refused, so neither "-" for standard input nor a mistyped option
  // reaches SQLite.
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    err << "usage: mirolan-report-tool dump FILE\n";
    return kExitUsage;
  }
  const std::string& file = args[0];
  // SQLite would wait for ever on a FIFO (at the file or at its -journal, which it opens to
  // look for a crashed writer) and read a device as it is: only regular files make a queue.
  if (const auto refused = platform::CheckDatabaseFiles(file, platform::DatabaseUse::kRead)) {
    err << "mirolan-report-tool dump: " << refused->file.string() << ": "
        << platform::NoFollowRefusalText(refused->error) << "\n";
    return kExitUsage;
  }
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY, 3000);
  } catch (const std::exception& e) {
    err << "mirolan-report-tool dump: " << file << ": " << e.what() << "\n";
    return kExitUsage;
  }
  try {
    // A missing telvor_events table throws here and lands in the kExitUnreadable branch, not in
    // the open failure above.
    SQLite::Statement rows(*db, "SELECT * FROM telvor_events ORDER BY id");
    while (rows.executeStep()) {
      nlohmann::ordered_json line = nlohmann::ordered_json::object();
      for (int i = 0; i < rows.getColumnCount(); ++i)
        line[rows.getColumnName(i)] = ColumnValue(rows.getColumn(i));
      out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    }
    return kExitOk;
  } catch (const std::exception& e) {
    err << "mirolan-report-tool dump: " << file << ": " << e.what() << "\n";
    return kExitUnreadable;
  }
}

}  // namespace report_tool
