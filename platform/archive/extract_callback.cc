/*
 * Implements the library's extraction callback. For each item, GetStream finds the entry by index,
 * creates its folder or file through the output tree and hands back a file stream that draws on
 * the budget. SetOperationResult then finishes that file and turns a bad item result into the
 * failure that is kept. Once a failure is kept, every later GetStream aborts. After the library
 * returns, FinishFolders applies folder modes and times, deepest first.
 */
#include "platform/archive/extract_callback.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/archive/errors.h"

namespace platform::archive {
namespace {

// Gives message text for a non-OK item result; an unknown code still shows its number, as in "item
// error 42".
std::string ItemResultText(int32_t result) {
  switch (result) {
    case abi::kOpUnsupportedMethod: return "unsupported method";
    case abi::kOpDataError: return "data error";
    case abi::kOpCrcError: return "CRC error";
    case abi::kOpUnavailable: return "data unavailable";
    case abi::kOpUnexpectedEnd: return "unexpected end of data";
    case abi::kOpDataAfterEnd: return "data after the end of the payload";
    case abi::kOpIsNotArc: return "not an archive";
    case abi::kOpHeadersError: return "headers error";
    case abi::kOpWrongPassword: return "wrong password";
    default: return "item error " + std::to_string(result);
  }
}

}  // namespace

// UTIME_OMIT in the first slot leaves the access time as it is, so only the modification time is
// set, and only when the entry has one. The mode is set first, and the errno of the first call
// that fails is returned.
int ApplyModeAndTime(int fd, const ArchiveEntry& entry) {
  if (::fchmod(fd, entry.mode) != 0) return errno;
  if (entry.mtime) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(entry.mtime->seconds),
                                static_cast<long>(entry.mtime->nanoseconds)}};
    if (::futimens(fd, times) != 0) return errno;
  }
  return 0;
}

abi::HRESULT ExtractCallback::QueryInterface(const abi::GUID& iid, void** out) {
  return Answer(iid, out, {abi::IID_IProgress, abi::IID_IArchiveExtractCallback});
}

// Only the first failure is kept, so the errors that follow from the abort do not replace it.
// E_ABORT asks the library to stop.
abi::HRESULT ExtractCallback::Fail(int32_t code, const std::string& message) {
  if (!failure_) failure_.emplace(code, message);
  return abi::E_ABORT;
}

abi::HRESULT ExtractCallback::FailErrno(int err, const std::string& what) {
  return Fail(HresultFromErrno(err), what + ": " + std::strerror(err));
}

abi::HRESULT ExtractCallback::GetStream(uint32_t index, abi::ISequentialOutStream** out,
                                        int32_t ask_mode) {
  if (out == nullptr) return abi::E_INVALIDARG;
  *out = nullptr;
  // The previous item's state is cleared before any early return, so a later SetOperationResult
  // never finishes an earlier item's file.
  current_entry_ = nullptr;
  current_file_.Reset();
  if (failure_) return abi::E_ABORT;
  if (ask_mode != abi::kAskExtract) return abi::S_OK;
  if (index >= entries_.size()) return Fail(abi::E_FAIL, "archive item index out of range");
  const ArchiveEntry& entry = entries_[index];
  current_entry_ = &entry;
  // Anti items, and modes other than extract, get no stream.
  if (entry.is_anti) return abi::S_OK;
  if (entry.is_dir) {
    if (const int err = tree_.MakeFolder(entry.components)) {
      return FailErrno(err, "cannot create folder '" + entry.name + "'");
    }
    return abi::S_OK;
  }
  UniqueFd fd;
  if (const int err = tree_.CreateFile(entry.components, &fd)) {
    return FailErrno(err, "cannot create file '" + entry.name + "'");
  }
  current_file_ = ComPtr<FileOutStream>(new FileOutStream(std::move(fd), &budget_));
  // A second reference is detached for the library while current_file_ keeps its own. The stream
  // therefore stays usable for FinishFile after the library releases it.
  ComPtr<FileOutStream> handed = current_file_;
  *out = handed.Detach();
  return abi::S_OK;
}

int ExtractCallback::FinishFile() {
  const int err = ApplyModeAndTime(current_file_->fd(), *current_entry_);
  const int close_err = current_file_->Close();
  // The file is closed even when setting the mode or time failed, and that earlier error is the
  // one returned.
  return err != 0 ? err : close_err;
}

abi::HRESULT ExtractCallback::SetOperationResult(int32_t result) {
  int finish_err = 0;
  if (current_file_) {
    finish_err = FinishFile();
    current_file_.Reset();
  }
  const std::string name = current_entry_ != nullptr ? current_entry_->name : std::string();
  // A bad item result is reported ahead of any error from finishing the file.
  if (result != abi::kOpOk) {
    return Fail(result, ItemResultText(result) + " in '" + name + "'");
  }
  if (finish_err != 0) return FailErrno(finish_err, "cannot finish file '" + name + "'");
  return abi::S_OK;
}

void FinishFolders(const std::vector<ArchiveEntry>& entries, OutputTree& tree) {
  std::vector<const ArchiveEntry*> folders;
  for (const ArchiveEntry& entry : entries) {
    if (entry.is_dir && !entry.is_anti) folders.push_back(&entry);
  }
  // Sorts by component count, most first, so a/b/c gets its mode before a/b and a read-only a/b
  // cannot block the change; the stable sort keeps archive order among folders of equal depth.
  std::stable_sort(folders.begin(), folders.end(), [](const ArchiveEntry* a, const ArchiveEntry* b) {
    return a->components.size() > b->components.size();
  });
  for (const ArchiveEntry* entry : folders) {
    UniqueFd folder;
    int err = tree.OpenFolder(entry->components, &folder);
    if (err == 0) err = ApplyModeAndTime(folder.get(), *entry);
    if (err != 0) ThrowErrno(err, "cannot finish folder '" + entry->name + "'");
  }
}

}  // namespace platform::archive
