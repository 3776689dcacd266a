// COM, the part the installer uses: per-thread apartments, in-process object creation by class
// id, reference-counted interfaces, BSTR texts and the usual result codes.
//
// Apartments
// - Each thread has its own apartment state. CoInitializeEx makes the thread join a
//   single-threaded (COINIT_APARTMENTTHREADED) or the multithreaded apartment: S_OK the first
//   time, S_FALSE for a repeated call of the same kind (counted), RPC_E_CHANGED_MODE when the
//   thread already lives in the other kind (nothing counted). Every successful call (S_OK or
//   S_FALSE) is undone by one CoUninitialize; the thread leaves its apartment at the last one.
//   A non-null reserved pointer gives E_INVALIDARG.
// - Objects here are free-threaded: the apartment only decides whether the thread may create
//   objects (CO_E_NOTINITIALIZED otherwise), as the installer's callers rely on.
//
// Objects
// - Interfaces derive from IUnknown: QueryInterface, AddRef, Release; an object deletes itself
//   at its last Release. As in COM, IUnknown has no virtual destructor: nobody deletes through
//   an interface pointer.
// - CoCreateInstance finds an in-process class by its class id in this process's class table
//   (filled by the servers' registration functions, the stand-in for the system's class
//   registration) and asks it for the interface: REGDB_E_CLASSNOTREG for an unknown class or a
//   context without CLSCTX_INPROC_SERVER, CLASS_E_NOAGGREGATION with an outer object,
//   E_NOINTERFACE for an interface the class lacks, E_POINTER for a null out pointer.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace platform {

using HRESULT = int32_t;
using ULONG = uint32_t;
using BSTR = wchar_t*;
using VARIANT_BOOL = int16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// 0x8007xxxx for a Win32 error number; 0 stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

HRESULT CoInitializeEx(void* reserved, uint32_t coinit);
void CoUninitialize();

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object);

// Makes a new object of the class and asks it for `iid` (the class's own QueryInterface rules).
using ClassFactory = HRESULT (*)(const IID& iid, void** object);
// Adds an in-process class to this process's table; a class id already there keeps its first
// factory (false).
bool RegisterInProcessClass(const CLSID& clsid, ClassFactory factory);

// BSTR: a length-prefixed wide text. SysAllocString(nullptr) is null; SysFreeString(nullptr)
// does nothing; SysStringLen(nullptr) is 0.
BSTR SysAllocString(const wchar_t* text);
BSTR SysAllocStringLen(const wchar_t* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

}  // namespace platform
