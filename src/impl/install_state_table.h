// The table "install_states" of install_states.db in the product's database folder: one row
// per app package, the app's install record as compact JSON. Shared with the store, which may
// use the file at the same time.
//
// Failures are silent by design of the callers: Save answers false, LoadAll an empty list.
// Build one table object per use (it opens its own connection and closes it when it goes).
#pragma once

#include <string>
#include <vector>

#include "common/sqlite/sqlite_database.h"
#include "src/impl/install_state.h"

namespace app_manager {

class InstallStateTable : public SqliteDatabase {
 public:
  InstallStateTable() = default;
  ~InstallStateTable() = default;

  std::string CreateTableSql() const override;
  // ProductEnv::DbDir().
  std::wstring DbDir() const override;
  std::wstring DbName() const override;

  // Writes the record under its package name, replacing a row with the same name.
  bool Save(const InstallState& record);
  // Every record, in the order SQLite returns them. Empty without a database or when any row
  // cannot be read as a record (then none is returned).
  std::vector<InstallState> LoadAll();
};

}  // namespace app_manager
