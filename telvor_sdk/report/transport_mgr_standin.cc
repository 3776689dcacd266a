// Stand-in for the reporting transport (see transport_mgr.h).
#include "telvor_sdk/report/transport_mgr.h"

TransportMgr& TransportMgr::GetInstance() {
  static TransportMgr manager;
  return manager;
}

void TransportMgr::Stop() {}
