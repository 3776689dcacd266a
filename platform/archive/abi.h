// The binary interface of 7-Zip's archive library as this layer uses it: the exported entry
// points, the object interfaces (a COM-style vtable layout), their interface ids, the property
// ids and the result codes. Declared here from the library's documented interface; only what
// the extractor and the compressor need.
//
// Layout facts of the Linux build that these declarations rely on (checked when the library
// loads, see library.h): IUnknown has no virtual destructor, so every vtable starts with
// QueryInterface, AddRef, Release; HRESULT is a 32-bit int; BSTR is a wchar_t (UTF-32) string
// preceded by a 32-bit byte length and owned by the library's SysAllocString/SysFreeString.
#pragma once

#include <cstdint>

namespace platform::archive::abi {

using HRESULT = int32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// A Win32 error carried as an HRESULT, as COM does.
constexpr HRESULT HresultFromWin32(uint32_t error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

bool operator==(const GUID& a, const GUID& b);

// Every interface id of the library has the form {23170F69-40C1-278A-0000-00gg00ii0000}.
constexpr GUID InterfaceId(uint8_t group, uint8_t id) {
  return GUID{0x23170F69u, 0x40C1u, 0x278Au, {0, 0, 0, group, 0, id, 0, 0}};
}

// Handler class ids: {23170F69-40C1-278A-1000-000110ff0000} with the format's id.
constexpr GUID HandlerClassId(uint8_t format_id) {
  return GUID{0x23170F69u, 0x40C1u, 0x278Au, {0x10, 0, 0, 0x01, 0x10, format_id, 0, 0}};
}

inline constexpr GUID IID_IUnknown = {0x00000000u, 0x0000u, 0x0000u,
                                      {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IProgress = InterfaceId(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = InterfaceId(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = InterfaceId(0x03, 0x02);
inline constexpr GUID IID_IInStream = InterfaceId(0x03, 0x03);
inline constexpr GUID IID_IOutStream = InterfaceId(0x03, 0x04);
inline constexpr GUID IID_IStreamGetSize = InterfaceId(0x03, 0x06);
inline constexpr GUID IID_IArchiveOpenCallback = InterfaceId(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = InterfaceId(0x06, 0x20);
inline constexpr GUID IID_IInArchive = InterfaceId(0x06, 0x60);
inline constexpr GUID IID_IArchiveUpdateCallback = InterfaceId(0x06, 0x80);
inline constexpr GUID IID_IOutArchive = InterfaceId(0x06, 0xA0);

inline constexpr uint8_t kFormat7z = 0x07;

// Property value: a tagged union of 16 bytes.
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_FILETIME = 64;
inline constexpr int16_t VARIANT_TRUE = -1;
inline constexpr int16_t VARIANT_FALSE = 0;

struct FILETIME {
  uint32_t low;
  uint32_t high;
};

struct PROPVARIANT {
  VARTYPE vt;
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t reserved3;
  union {
    int16_t boolVal;
    uint32_t ulVal;
    uint64_t uhVal;
    FILETIME filetime;
    BSTR bstrVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Item property ids.
inline constexpr PROPID kpidPath = 3;
inline constexpr PROPID kpidIsDir = 6;
inline constexpr PROPID kpidSize = 7;
inline constexpr PROPID kpidAttrib = 9;
inline constexpr PROPID kpidCTime = 10;
inline constexpr PROPID kpidATime = 11;
inline constexpr PROPID kpidMTime = 12;
inline constexpr PROPID kpidIsAnti = 21;
inline constexpr PROPID kpidPosixAttrib = 53;
inline constexpr PROPID kpidSymLink = 54;
inline constexpr PROPID kpidHardLink = 90;

// Windows file attributes as the library reports them in kpidAttrib.
inline constexpr uint32_t kAttribReadOnly = 0x01;
inline constexpr uint32_t kAttribDirectory = 0x10;
inline constexpr uint32_t kAttribArchive = 0x20;
inline constexpr uint32_t kAttribReparsePoint = 0x400;
// Set when the high 16 bits hold a Unix mode (st_mode, type bits included).
inline constexpr uint32_t kAttribUnixExtension = 0x8000;

// Module properties (GetModuleProp).
inline constexpr PROPID kModulePropInterfaceType = 0;
inline constexpr PROPID kModulePropVersion = 1;
inline constexpr uint32_t kInterfaceTypeNoVirtualDestructor = 0;

// Extraction.
inline constexpr int32_t kAskExtract = 0;
inline constexpr int32_t kAskTest = 1;
inline constexpr int32_t kAskSkip = 2;

// Per-item results of an extraction (SetOperationResult).
inline constexpr int32_t kOpOk = 0;
inline constexpr int32_t kOpUnsupportedMethod = 1;
inline constexpr int32_t kOpDataError = 2;
inline constexpr int32_t kOpCrcError = 3;
inline constexpr int32_t kOpUnavailable = 4;
inline constexpr int32_t kOpUnexpectedEnd = 5;
inline constexpr int32_t kOpDataAfterEnd = 6;
inline constexpr int32_t kOpIsNotArc = 7;
inline constexpr int32_t kOpHeadersError = 8;
inline constexpr int32_t kOpWrongPassword = 9;

// Per-item results of an update.
inline constexpr int32_t kUpdateOk = 0;

inline constexpr uint32_t kSeekSet = 0;
inline constexpr uint32_t kSeekCur = 1;
inline constexpr uint32_t kSeekEnd = 2;

struct IUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

struct ISequentialInStream : IUnknown {
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};

struct IInStream : ISequentialInStream {
  virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) = 0;
};

struct IOutStream : ISequentialOutStream {
  virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
};

struct IStreamGetSize : IUnknown {
  virtual HRESULT GetSize(uint64_t* size) = 0;
};

struct IProgress : IUnknown {
  virtual HRESULT SetTotal(uint64_t total) = 0;
  virtual HRESULT SetCompleted(const uint64_t* completed) = 0;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

struct IArchiveExtractCallback : IProgress {
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t ask_mode) = 0;
  virtual HRESULT PrepareOperation(int32_t ask_mode) = 0;
  virtual HRESULT SetOperationResult(int32_t result) = 0;
};

struct IInArchive : IUnknown {
  virtual HRESULT Open(IInStream* stream, const uint64_t* max_check_start,
                       IArchiveOpenCallback* callback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* count) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
  // indices == nullptr with count == 0xFFFFFFFF means every item.
  virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t test_mode,
                          IArchiveExtractCallback* callback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(uint32_t* count) = 0;
  virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) = 0;
  virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                         VARTYPE* type) = 0;
};

struct IArchiveUpdateCallback : IProgress {
  virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_props,
                                    uint32_t* index_in_archive) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(uint32_t index, ISequentialInStream** in) = 0;
  virtual HRESULT SetOperationResult(int32_t result) = 0;
};

struct IOutArchive : IUnknown {
  virtual HRESULT UpdateItems(ISequentialOutStream* out, uint32_t count,
                              IArchiveUpdateCallback* callback) = 0;
  virtual HRESULT GetFileTimeType(uint32_t* type) = 0;
};

// Exported entry points.
using CreateObjectFn = HRESULT (*)(const GUID* class_id, const GUID* iid, void** out);
using GetModulePropFn = HRESULT (*)(PROPID id, PROPVARIANT* value);
using SysAllocStringFn = BSTR (*)(const wchar_t* text);
using SysFreeStringFn = void (*)(BSTR text);

}  // namespace platform::archive::abi
