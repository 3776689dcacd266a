/*
 * Brings the records that wait for this installation up to date. UpdateInstallState loads every
 * record through a short-lived table, changes only those with installing_market true, and hands
 * each to SaveInstallState. SaveInstallState writes the record through a second table and then
 * sends it as an IPC packet. Each table object lives in its own block, so its connection is closed
 * before the next step begins.
 */
#include "src/impl/install_state_update.h"

#include <atomic>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/ipc/ipc.h"
#include "common/log/logger.h"
#include "src/impl/install_state_table.h"

namespace mirolan {
namespace {

constexpr int32_t kStoreSdkClientId = 20001;
constexpr int32_t kInstallStateMessage = 80001;

// Opens the table; a refusal (something planted at the database's folders or file) is logged
// once per process, since the progress updates would repeat it twice a second.
void OpenTable(app_manager::InstallStateTable& table) {
  // Static and atomic, so it is shared by all threads; exchange lets only the first refusal in the
  // process log.
  static std::atomic<bool> refusal_logged{false};
  table.Open();
  if (table.Refused() && !refusal_logged.exchange(true)) {
    Logger::Instance().Log("install_states.db not opened: {}", table.OpenError());
  }
}

std::string PercentText(float percent) {
  // Exactly 0 gives empty text; any other value prints with six decimals, e.g. 0.5 becomes
  // "0.500000".
  if (percent == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(percent));
  return text;
}

}  // namespace

void UpdateInstallState(const std::string& status, float percent, const std::string& completed,
                        const std::string& total) {
  std::vector<app_manager::InstallState> records;
  {
    app_manager::InstallStateTable table;
    OpenTable(table);
    records = table.LoadAll();
  }
  for (app_manager::InstallState& record : records) {
    if (!record.installing_market.value_or(false)) continue;
    record.status = status;
    record.completedLength = completed;
    record.totalLength = total;
    record.percent = PercentText(percent);
    SaveInstallState(record);
  }
}

void SaveInstallState(app_manager::InstallState& record) {
  {
    app_manager::InstallStateTable table;
    OpenTable(table);
    table.Save(record);
  }
  const std::shared_ptr<ipc::IpcPacket> packet =
      ipc::MakePacket(kStoreSdkClientId, kInstallStateMessage, nlohmann::json(record), false);
  // The same packet is sent twice, first with the flag true, then false.
  ipc::Send(packet, true);
  ipc::Send(packet, false);
}

}  // namespace mirolan
