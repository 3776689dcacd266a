// App-install records as the store leaves them in install_states.db of $MIROLAN_ROOT, for tests
// that run the installer against them.
#pragma once

#include <string>

#include "src/impl/install_state_table.h"

namespace impl_test {

// Saves a record for `pkgname` in status "wait"; `waits_for_install` is its store flag (whether
// the installation updates it). False when the table refused it.
inline bool SaveStoreRecord(const std::string& pkgname, bool waits_for_install) {
  app_manager::InstallStateTable table;
  table.Open();
  app_manager::InstallState record;
  record.pkgname = pkgname;
  record.status = "wait";
  record.installing_market = waits_for_install;
  return table.Save(record);
}

}  // namespace impl_test
