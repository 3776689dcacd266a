/*
 * Looks up resources the Windows way in a table the build links into the executable.
 * GetModuleHandleW hands out the one module record wrapping that table. FindResourceW scans its
 * records for a type and name match, and LoadResource, LockResource and SizeofResource turn the
 * found record into its bytes. ResourceName turns "#digits" texts into ids so that matching
 * compares like with like. ResourceBytes chains find, load and lock, and each step passes a null
 * through.
 */
#include "platform/resources/resources.h"

#include <unistd.h>

#include <cwchar>

#include "platform/base/ascii.h"
#include "platform/base/wide.h"

// Defined by the code that the build generates for an executable with resources; absent (so
// null) in every other program, which then simply has no resources.
extern "C" const platform::ResourceTable mirolan_module_resource_table __attribute__((weak));

namespace platform {

// What an HMODULE points at; the table is null when the program has none.
struct ModuleRecord {
  const ResourceTable* table;
};

namespace {

// A function-local static is built once on first use, with thread-safe initialisation, so it also
// works during static initialisation.
const ModuleRecord& Executable() {
  static const ModuleRecord module{&mirolan_module_resource_table};
  return module;
}

// readlink writes no terminator, so the buffer is cut to the count it returns; a failure gives an
// empty name, which makes every named GetModuleHandleW call return null.
std::wstring ExecutableFileName() {
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  buffer.resize(size_t(n));
  return WideFromPath(std::filesystem::path(buffer).filename());
}

}  // namespace

// Ids outside 1..65535, such as 0 or 70000, leave the name null.
ResourceName::ResourceName(int id) {
  if (id > 0 && id <= 0xFFFF) {
    is_id_ = true;
    id_ = uint16_t(id);
  }
}

ResourceName::ResourceName(const wchar_t* name) {
  if (name != nullptr) SetText(name);
}

ResourceName::ResourceName(std::wstring_view name) { SetText(name); }

void ResourceName::SetText(std::wstring_view name) {
  // A lone "#" stays a text; "#102" becomes id 102, while "#12a" stops at 'a' and stays a text.
  if (name.size() > 1 && name[0] == L'#') {
    uint32_t value = 0;
    bool digits = true;
    for (wchar_t c : name.substr(1)) {
      if (c < L'0' || c > L'9' || value > 0xFFFF) {
        digits = false;
        break;
      }
      value = value * 10 + uint32_t(c - L'0');
    }
    if (digits) {
      *this = ResourceName(value <= 0xFFFF ? int(value) : 0);
      return;
    }
  }
  has_text_ = true;
  text_ = name;
}

// A record named by text matches only a text name, and one named by id matches only an id.
bool ResourceName::Matches(const wchar_t* record_text, uint16_t record_id) const {
  if (record_text != nullptr) return has_text_ && EqualsNoCase(text_, record_text);
  return is_id_ && id_ == record_id;
}

// Only the file name, not the path, is compared; it is read once and cached.
HMODULE GetModuleHandleW(const wchar_t* module_name) {
  if (module_name != nullptr) {
    static const std::wstring own_name = ExecutableFileName();
    if (own_name.empty() || !EqualsNoCase(own_name, module_name)) return nullptr;
  }
  return &Executable();
}

HRSRC FindResourceW(HMODULE module, const ResourceName& name, const ResourceName& type) {
  if (module == nullptr || module->table == nullptr || name.IsNull() || type.IsNull()) return nullptr;
  const ResourceTable& table = *module->table;
  // Linear scan in table order; the first matching record wins.
  for (size_t i = 0; i < table.count; ++i) {
    const ResourceRecord& record = table.records[i];
    if (type.Matches(record.type_name, record.type_id) && name.Matches(record.name, record.id))
      return &record;
  }
  return nullptr;
}

uint32_t SizeofResource(HMODULE module, HRSRC resource) {
  if (module == nullptr || resource == nullptr) return 0;
  return uint32_t(resource->end - resource->begin);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (module == nullptr || resource == nullptr) return nullptr;
  return resource->begin;
}

// Resource bytes already sit in memory, so locking returns the handle unchanged.
const void* LockResource(HGLOBAL data) { return data; }

std::span<const uint8_t> ResourceBytes(HMODULE module, const ResourceName& name,
                                       const ResourceName& type) {
  HRSRC resource = FindResourceW(module, name, type);
  const void* data = LockResource(LoadResource(module, resource));
  if (data == nullptr) return {};
  return {static_cast<const uint8_t*>(data), SizeofResource(module, resource)};
}

}  // namespace platform
