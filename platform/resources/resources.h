// Module resources: data embedded in the executable when it is built (assembler .incbin, see
// cmake/MirolanResources.cmake), looked up as the Windows resource calls do. Resources are
// never appended to the file, whose last bytes belong to the install trailer.
//
// A resource is named by its type and its name, each an integer id (1..65535) or a text;
// a text "#102" means the id 102, and texts compare without regard to ASCII letter case.
// The running executable is the only module; its resources live as long as the process, so
// every pointer handed out stays valid and nothing needs freeing. All functions are
// read-only and may be called from any thread, also during static initialisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// One row of an executable's resource table, written by the build (generated code).
struct ResourceRecord {
  const wchar_t* type_name;  // null when the type is an id
  uint16_t type_id;
  const wchar_t* name;  // null when the name is an id
  uint16_t id;
  const unsigned char* begin;
  const unsigned char* end;
};

struct ResourceTable {
  const ResourceRecord* records;
  size_t count;
};

struct ModuleRecord;
// A module; null names none.
using HMODULE = const ModuleRecord*;
// A found resource; null when not found.
using HRSRC = const ResourceRecord*;
// Loaded resource data; null when not loaded.
using HGLOBAL = const void*;

// A resource type or name: an integer id or a text, or null (names nothing), like the
// LPCWSTR/MAKEINTRESOURCE pair. Id 0 and a null text are null; "#<decimal>" is that id.
class ResourceName {
 public:
  ResourceName() = default;
  ResourceName(int id);  // NOLINT: ids are written as plain numbers, as on Windows
  ResourceName(const wchar_t* name);  // NOLINT
  ResourceName(std::wstring_view name);  // NOLINT

  bool IsNull() const { return !is_id_ && !has_text_; }
  bool IsId() const { return is_id_; }
  uint16_t Id() const { return id_; }
  const std::wstring& Text() const { return text_; }

  // Whether this names a table entry given as (text, id): the text when not null, else the id.
  bool Matches(const wchar_t* record_text, uint16_t record_id) const;

 private:
  void SetText(std::wstring_view name);

  bool is_id_ = false;
  bool has_text_ = false;
  uint16_t id_ = 0;
  std::wstring text_;
};

// The module of the running executable when `module_name` is null or equals its file name
// (letter case ignored); else null.
HMODULE GetModuleHandleW(const wchar_t* module_name);

// The resource of that type and name in `module`; null when the module, type or name is null
// or no such resource exists.
HRSRC FindResourceW(HMODULE module, const ResourceName& name, const ResourceName& type);
// Its size in bytes; 0 for a null resource.
uint32_t SizeofResource(HMODULE module, HRSRC resource);
// Its data handle; null for a null module or resource.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// Pointer to the first byte; null for a null handle.
const void* LockResource(HGLOBAL data);

// Convenience for callers that want the bytes at once: empty when missing.
std::span<const uint8_t> ResourceBytes(HMODULE module, const ResourceName& name,
                                       const ResourceName& type);

}  // namespace platform
