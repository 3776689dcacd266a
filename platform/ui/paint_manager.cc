// The kit's resource set-up (see ui.h).
#include "platform/ui/ui.h"

namespace ui {
namespace {

// Start-up settings held for the process in a function-local static, created on first use.
struct Resources {
  const void* instance = nullptr;
  std::filesystem::path path;
  const void* zip = nullptr;
  size_t zip_size = 0;
};

Resources& State() {
  static Resources resources;
  return resources;
}

}  // namespace

void PaintManager::SetInstance(const void* instance) { State().instance = instance; }

void PaintManager::SetResourcePath(const std::filesystem::path& folder) { State().path = folder; }

void PaintManager::SetResourceZip(const void* data, size_t size, std::string_view) {
  State().zip = data;
  // Null data forces the size to 0, so the size never claims bytes without a pointer.
  State().zip_size = data ? size : 0;
}

const void* PaintManager::instance() { return State().instance; }
const std::filesystem::path& PaintManager::resource_path() { return State().path; }
size_t PaintManager::resource_zip_size() { return State().zip_size; }
const void* PaintManager::resource_zip() { return State().zip; }

}  // namespace ui
