// Starts the reporting SDK in debug mode with the request queue in argv[1], then stops the
// transport and the SDK log: the log beside this program holds the storage's and the
// transport's records of the start.
#include <cstdio>

#include "telvor_sdk/report/telvor_client.h"
#include "telvor_sdk/report/telvor_log.h"
#include "telvor_sdk/report/transport_mgr.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: telvor_log_child STORAGE_DIR\n");
    return 2;
  }
  TelvorConfig config;
  config.app_key = "MIROLANTEST00001";
  config.debug = true;
  config.storage_dir = argv[1];
  TelvorClient::InitSDK(config);
  TransportMgr::GetInstance().Stop();
  Telvor::StopProcessLog();
  return 0;
}
