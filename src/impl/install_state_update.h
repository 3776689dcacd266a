// How the install engine keeps the store informed of its progress: the app-install records
// that wait for this installation ("installing_market" true) take the engine's status and
// progress, are written back to install_states.db and announced as IPC message 80001 to client
// 20001 (global channel, then local). Other records are neither written nor announced.
//
// Nothing here reports a failure: a database that cannot be opened or read changes nothing
// (a row that is not a valid record hides all records for that call), a failed write still
// sends the message. A database refused for a link or something else planted at its folders
// or file (SqliteDatabase::Refused) is logged once per process.
//
// Threads: the engine thread and the downloader's progress thread, never both at once; each
// call uses its own database connections.
#pragma once

#include <string>

#include "src/impl/install_state.h"

namespace mirolan {

// Every waiting record gets `status`, `completed` and `total`, and `percent` as "%f" text
// (42.500000), or the empty text when it is 0; each is then saved and announced.
void UpdateInstallState(const std::string& status, float percent, const std::string& completed,
                        const std::string& total);

// Stores one record (the result of the write is not looked at) and announces it.
void SaveInstallState(app_manager::InstallState& record);

}  // namespace mirolan
