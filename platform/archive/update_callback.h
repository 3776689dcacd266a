// The library's side of one compression: describes each new item (name, size, mode, time) and
// opens its file without following links when the library asks for the data. Keeps the first
// failure; a failure stops the compression.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive/abi.h"
#include "platform/archive/archive.h"
#include "platform/archive/com.h"
#include "platform/archive/handler.h"
#include "platform/archive/library_api.h"

namespace platform::archive {

struct SourceFile {
  std::filesystem::path path;
  std::wstring name;  // the name inside the archive
  uint64_t size = 0;
  mode_t mode = 0;  // st_mode, type bits included
  UnixTime mtime{};
};

// Describes `path` (a regular file, links not followed); throws BitException otherwise.
SourceFile DescribeSource(const std::filesystem::path& path);

class UpdateCallback final : public RefCounted<abi::IArchiveUpdateCallback> {
 public:
  UpdateCallback(const std::vector<SourceFile>& sources, const LibraryApi& api)
      : sources_(sources), api_(api) {}

  abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
  abi::HRESULT SetTotal(uint64_t) override { return abi::S_OK; }
  abi::HRESULT SetCompleted(const uint64_t*) override { return abi::S_OK; }
  abi::HRESULT GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_props,
                                 uint32_t* index_in_archive) override;
  abi::HRESULT GetProperty(uint32_t index, abi::PROPID id, abi::PROPVARIANT* value) override;
  abi::HRESULT GetStream(uint32_t index, abi::ISequentialInStream** in) override;
  abi::HRESULT SetOperationResult(int32_t result) override;

  const std::optional<BitException>& failure() const { return failure_; }

 private:
  abi::HRESULT Fail(int32_t code, const std::string& message);

  const std::vector<SourceFile>& sources_;
  const LibraryApi& api_;
  std::optional<uint32_t> current_;
  std::optional<BitException> failure_;
};

}  // namespace platform::archive
