/*
 * Creates the library's 7z reader and writer through its CreateObject entry point. It also
 * converts between Unix time and the archive's 100 ns ticks since 1601.
 */
#include "platform/archive/handler.h"

#include "platform/archive/archive.h"

namespace platform::archive {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11'644'473'600;

template <class T>
ComPtr<T> Create(const LibraryApi& api, const abi::GUID& iid) {
  const abi::GUID class_id = abi::HandlerClassId(abi::kFormat7z);
  ComPtr<T> object;
  const abi::HRESULT hr = api.create_object(&class_id, &iid, object.ReceiveAddress());
  // A success that yields a null object is refused too, and reported as E_FAIL.
  if (hr != abi::S_OK || !object) {
    throw BitException(hr != abi::S_OK ? hr : abi::E_FAIL, "archive library has no 7z handler");
  }
  return object;
}

}  // namespace

ComPtr<abi::IInArchive> Create7zReader(const LibraryApi& api) {
  return Create<abi::IInArchive>(api, abi::IID_IInArchive);
}

ComPtr<abi::IOutArchive> Create7zWriter(const LibraryApi& api) {
  return Create<abi::IOutArchive>(api, abi::IID_IOutArchive);
}

abi::FILETIME FileTimeFromUnix(UnixTime time) {
  // Example: 1970-01-01 plus half a second gives (0 + 11644473600) * 10^7 + 5000000 ticks. Digits
  // below 100 ns are dropped, and times before 1601 clamp to 0.
  const int64_t ticks_signed =
      (time.seconds + kEpochDifference) * kTicksPerSecond + time.nanoseconds / 100;
  const uint64_t ticks = ticks_signed < 0 ? 0 : static_cast<uint64_t>(ticks_signed);
  return abi::FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

UnixTime UnixFromFileTime(abi::FILETIME time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.high) << 32) | time.low;
  // The unsigned ticks split into whole seconds and a remainder, so nanoseconds always fall in 0
  // to 999999900.
  const int64_t since_1970 =
      static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifference;
  return UnixTime{since_1970, static_cast<int64_t>(ticks % kTicksPerSecond) * 100};
}

}  // namespace platform::archive
