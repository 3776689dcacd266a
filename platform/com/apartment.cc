/*
 * Keeps each thread's apartment state in a thread-local counter and the process's class table in a
 * vector guarded by a mutex. CoInitializeEx and CoUninitialize only change the calling thread's
 * counter. CoCreateInstance checks that counter, looks up the factory under the lock, and then
 * calls it.
 */
#include <mutex>
#include <vector>

#include "platform/com/com.h"

namespace platform {
namespace {

struct Apartment {
  int count = 0;       // successful CoInitializeEx calls not yet undone
  uint32_t model = 0;  // COINIT_* of the apartment while count > 0
};

thread_local Apartment t_apartment;

struct ClassRow {
  CLSID clsid;
  ClassFactory factory;
};

std::mutex g_classes_mutex;
std::vector<ClassRow> g_classes;  // guarded by g_classes_mutex

// Only the COINIT_APARTMENTTHREADED bit decides the model: coinit 0x6 gives 0x2 (single-threaded),
// 0x4 gives 0 (multithreaded), and other bits are ignored.
uint32_t ModelOf(uint32_t coinit) { return coinit & COINIT_APARTMENTTHREADED; }

}  // namespace

HRESULT CoInitializeEx(void* reserved, uint32_t coinit) {
  if (reserved != nullptr) return E_INVALIDARG;
  Apartment& apartment = t_apartment;
  const uint32_t model = ModelOf(coinit);
  if (apartment.count == 0) {
    apartment.model = model;
    apartment.count = 1;
    return S_OK;
  }
  if (apartment.model != model) return RPC_E_CHANGED_MODE;
  ++apartment.count;
  return S_FALSE;
}

void CoUninitialize() {
  Apartment& apartment = t_apartment;
  // An extra call at zero is ignored instead of making the count negative; once at zero, the next
  // CoInitializeEx may choose either model.
  if (apartment.count > 0) --apartment.count;
}

bool RegisterInProcessClass(const CLSID& clsid, ClassFactory factory) {
  std::lock_guard lock(g_classes_mutex);
  for (const ClassRow& row : g_classes) {
    if (row.clsid == clsid) return false;
  }
  g_classes.push_back({clsid, factory});
  return true;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  ClassFactory factory = nullptr;
  {
    std::lock_guard lock(g_classes_mutex);
    for (const ClassRow& row : g_classes) {
      if (row.clsid == clsid) factory = row.factory;
    }
  }
  // The lock was released before this call, so a factory that calls RegisterInProcessClass does
  // not block on the non-recursive mutex.
  if (factory == nullptr) return REGDB_E_CLASSNOTREG;
  return factory(iid, object);
}

}  // namespace platform
