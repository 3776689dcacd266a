// The library's side of one extraction: hands out a file stream per item, finishes each file
// (mode, time, close) when the library reports the item's result, and keeps the first failure.
// A failed item stops the extraction (the library gets E_ABORT). Every file stream draws on
// `budget`, which must outlive the callback.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/archive/abi.h"
#include "platform/archive/archive.h"
#include "platform/archive/archive_entries.h"
#include "platform/archive/com.h"
#include "platform/archive/file_streams.h"
#include "platform/archive/output_tree.h"

namespace platform::archive {

class ExtractCallback final : public RefCounted<abi::IArchiveExtractCallback> {
 public:
  ExtractCallback(const std::vector<ArchiveEntry>& entries, OutputTree& tree, WriteBudget& budget)
      : entries_(entries), tree_(tree), budget_(budget) {}

  abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
  abi::HRESULT SetTotal(uint64_t) override { return abi::S_OK; }
  abi::HRESULT SetCompleted(const uint64_t*) override { return abi::S_OK; }
  abi::HRESULT GetStream(uint32_t index, abi::ISequentialOutStream** out,
                         int32_t ask_mode) override;
  abi::HRESULT PrepareOperation(int32_t) override { return abi::S_OK; }
  abi::HRESULT SetOperationResult(int32_t result) override;

  // The first failure, if any.
  const std::optional<BitException>& failure() const { return failure_; }

 private:
  abi::HRESULT Fail(int32_t code, const std::string& message);
  abi::HRESULT FailErrno(int err, const std::string& what);
  // Sets the mode and time of the current file and closes it; 0 or an errno value.
  int FinishFile();

  const std::vector<ArchiveEntry>& entries_;
  OutputTree& tree_;
  WriteBudget& budget_;
  const ArchiveEntry* current_entry_ = nullptr;
  ComPtr<FileOutStream> current_file_;
  std::optional<BitException> failure_;
};

// Sets the final mode and time of every folder entry, deepest first, so that a read-only
// folder does not block the files written into it.
void FinishFolders(const std::vector<ArchiveEntry>& entries, OutputTree& tree);

// Applies `entry`'s mode and time to the open file or folder `fd`; 0 or an errno value.
int ApplyModeAndTime(int fd, const ArchiveEntry& entry);

}  // namespace platform::archive
