/*
 * Loads the archive library by absolute path and resolves its four entry points. Through
 * GetModuleProp it then checks that the library's interface type and version match what this layer
 * expects. Any failure after loading closes the handle, and every failure throws a BitException
 * with a Win32 code.
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/archive/abi.h"
#include "platform/archive/archive.h"
#include "platform/archive/errors.h"
#include "platform/archive/prop_variant.h"

namespace platform::archive {
namespace {

// The oldest release whose object interface matches abi.h and that reports it (GetModuleProp
// appeared with 23.01).
constexpr uint32_t kMinimumVersion = 0x170001;

// dlerror returns null when no error is pending, so a fallback text is used.
std::string DlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

template <class Fn>
Fn Symbol(void* handle, const char* name, const std::string& path) {
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    ThrowWin32(kErrorProcNotFound, "archive library " + path + " lacks " + name);
  }
  return reinterpret_cast<Fn>(address);
}

// Both the call's result and the value's reading as a 32-bit number must succeed; otherwise the
// library counts as one that does not describe its interface.
uint32_t ModuleProp(abi::GetModulePropFn get, const LibraryApi& api, abi::PROPID id,
                    const std::string& path) {
  PropVariant value(api);
  const abi::HRESULT hr = get(id, value.Receive());
  const std::optional<uint32_t> number = value.AsUInt32();
  if (hr != abi::S_OK || !number) {
    ThrowWin32(kErrorInvalidDll, "archive library " + path + " does not describe its interface");
  }
  return *number;
}

}  // namespace

Bit7zLibrary::Bit7zLibrary(const std::filesystem::path& path) {
  // dlopen searches the library path for a bare name; an absolute path loads exactly this file.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string where = path.string();
  struct stat st {};
  // Checking with stat first tells a missing file (module not found) apart from a file that dlopen
  // refuses (bad format).
  if (ec || ::stat(absolute.c_str(), &st) != 0) {
    ThrowWin32(kErrorModNotFound, "archive library not found: " + where);
  }
  // RTLD_NOW resolves every symbol at load time, so a broken library fails here and not at a later
  // call.
  handle_ = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    ThrowWin32(kErrorBadExeFormat, "cannot load archive library " + where + ": " + DlError());
  }
  // The destructor does not run when a constructor throws, so the handle is closed here on every
  // throw below.
  try {
    api_.create_object = Symbol<abi::CreateObjectFn>(handle_, "CreateObject", where);
    api_.alloc_string = Symbol<abi::SysAllocStringFn>(handle_, "SysAllocString", where);
    api_.free_string = Symbol<abi::SysFreeStringFn>(handle_, "SysFreeString", where);
    const auto get_prop = Symbol<abi::GetModulePropFn>(handle_, "GetModuleProp", where);
    const uint32_t interface_type =
        ModuleProp(get_prop, api_, abi::kModulePropInterfaceType, where);
    version_ = ModuleProp(get_prop, api_, abi::kModulePropVersion, where);
    if (interface_type != abi::kInterfaceTypeNoVirtualDestructor || version_ < kMinimumVersion) {
      ThrowWin32(kErrorInvalidDll, "archive library " + where + " has another binary interface");
    }
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

Bit7zLibrary::~Bit7zLibrary() { dlclose(handle_); }

}  // namespace platform::archive
