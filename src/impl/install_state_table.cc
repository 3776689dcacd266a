/*
 * Supplies the SqliteDatabase base with the table's creation SQL, folder and file name, and reads
 * and writes install records as JSON text in the install_state column keyed by package_name. Save
 * and LoadAll each run a single statement on the connection db_ held by the base, and both turn
 * any exception into false or an empty list.
 */
#include "src/impl/install_state_table.h"

#include <exception>

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/env/product_env.h"
#include "platform/base/json_text.h"

namespace app_manager {

std::string InstallStateTable::CreateTableSql() const {
  // The unique package_name is what makes REPLACE in Save overwrite an app's existing row instead
  // of adding a second one.
  return "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,"
         "package_name varchar(256) unique,install_state TEXT)";
}

std::wstring InstallStateTable::DbDir() const { return ProductEnv::Instance().DbDir(); }

std::wstring InstallStateTable::DbName() const { return L"install_states.db"; }

bool InstallStateTable::Save(const InstallState& record) {
  if (!db_) return false;
  try {
    SQLite::Statement statement(
        *db_, "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    statement.bind(1, record.pkgname);
    statement.bind(2, DumpInstallState(record));
    statement.exec();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<InstallState> InstallStateTable::LoadAll() {
  std::vector<InstallState> records;
  if (!db_) return records;
  try {
    // SELECT * relies on the column order id, package_name, install_state, so column 2 is the JSON
    // text.
    SQLite::Statement query(*db_, "SELECT * FROM install_states");
    while (query.executeStep()) {
      // A record read from the table waits for nothing until its JSON says so.
      InstallState record;
      // Set before parsing because from_json only touches installing_market when the member is
      // present; otherwise it would stay unset.
      record.installing_market = false;
      platform::ParseOutsideJson(query.getColumn(2).getString(), true).get_to(record);
      records.push_back(std::move(record));
    }
  } catch (const std::exception&) {
    // One unreadable row discards the rows already read as well.
    records.clear();
  }
  return records;
}

}  // namespace app_manager
