/*
 * Returns the device id stored in the product environment when there is one; otherwise it
 * initialises the device-id library once, asks it for the id, and stores any non-empty answer
 * back.
 */
#include "report/device_id.h"

#include <mutex>

#include "common/env/product_env.h"
#include "report/lurex_loader.h"
#include "report/reporter_setup.h"

namespace report {

bool InitLurex() {
  static std::mutex mutex;
  static bool initialised = false;
  std::lock_guard lock(mutex);
  if (!initialised) {
    initialised = LurexLoader::Instance().Init(ReportAppKey(), 0, "", {}, "", false, {}) ==
                  LurexLoader::kOk;
  }
  return initialised;
}

std::string GetL36() {
  std::string id = ProductEnv::Instance().L36();
  if (!id.empty()) return id;
  if (!InitLurex()) return "";
  // A lock separate from InitLurex's serialises GetId calls.
  static std::mutex mutex;
  {
    std::lock_guard lock(mutex);
    id = LurexLoader::Instance().GetId();
  }
  if (!id.empty()) ProductEnv::Instance().SetL36(id);
  return id;
}

}  // namespace report
