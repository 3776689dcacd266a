#include <fcntl.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <optional>

#include "platform/archive/abi.h"
#include "platform/archive/archive.h"
#include "platform/archive/archive_entries.h"
#include "platform/archive/errors.h"
#include "platform/archive/extract_callback.h"
#include "platform/archive/file_streams.h"
#include "platform/archive/handler.h"
#include "platform/archive/output_tree.h"
#include "platform/base/win32_error.h"

namespace platform::archive {
namespace {

// The 7z handler asks nothing while opening an archive without encrypted headers.
class OpenCallback final : public RefCounted<abi::IArchiveOpenCallback> {
 public:
  abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override {
    return Answer(iid, out, {abi::IID_IArchiveOpenCallback});
  }
  abi::HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return abi::S_OK; }
  abi::HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return abi::S_OK; }
};

// Closes an opened archive on every way out.
class OpenedArchive {
 public:
  explicit OpenedArchive(abi::IInArchive* archive) : archive_(archive) {}
  ~OpenedArchive() { archive_->Close(); }
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

 private:
  abi::IInArchive* archive_;
};

constexpr uint32_t kAllItems = 0xFFFFFFFFu;

// What the items declare they unpack to, in total (saturating: a sum past 2^64 is a bomb too).
uint64_t DeclaredSize(const std::vector<ArchiveEntry>& entries) {
  uint64_t total = 0;
  for (const ArchiveEntry& entry : entries) {
    if (entry.is_dir || entry.is_anti) continue;
    total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
  }
  return total;
}

// The bytes an unprivileged writer may still use on the file system that holds `path` (or,
// when it does not exist yet, its nearest existing parent); nothing when no parent answers.
std::optional<uint64_t> FreeBytesAt(std::filesystem::path path) {
  std::error_code ec;
  path = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  for (;;) {
    struct statvfs facts {};
    if (::statvfs(path.c_str(), &facts) == 0) {
      return static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize;
    }
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

// Refuses, before anything is written, an archive declaring more than the ceiling or more than
// the destination's file system has free; returns the declared total.
uint64_t CheckDeclaredSize(const std::vector<ArchiveEntry>& entries,
                           const std::filesystem::path& out_dir, uint64_t max_total_size,
                           const std::string& where) {
  const uint64_t declared = DeclaredSize(entries);
  if (declared > max_total_size) {
    ThrowWin32(kErrorFileTooLarge, "archive unpacks to " + std::to_string(declared) +
                                       " bytes, more than the limit of " +
                                       std::to_string(max_total_size) + ": " + where);
  }
  const std::optional<uint64_t> free_bytes = FreeBytesAt(out_dir);
  if (free_bytes && declared > *free_bytes) {
    ThrowWin32(platform::ERROR_DISK_FULL, "archive unpacks to " + std::to_string(declared) +
                                              " bytes, more than the " +
                                              std::to_string(*free_bytes) + " free at " +
                                              out_dir.string() + ": " + where);
  }
  return declared;
}

}  // namespace

void BitFileExtractor::Extract(const std::filesystem::path& archive,
                               const std::filesystem::path& out_dir,
                               uint64_t max_total_size) const {
  const std::string where = archive.string();
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) ThrowErrno(errno, "cannot open archive " + where);

  ComPtr<abi::IInArchive> reader = Create7zReader(library_.api());
  ComPtr<FileInStream> stream(new FileInStream(std::move(fd)));
  ComPtr<OpenCallback> open_callback(new OpenCallback);
  // The signature must be at the start: a component package is a plain 7z file, and searching
  // a junk file for one would read all of it.
  const uint64_t max_check_start = 0;
  const abi::HRESULT opened = reader->Open(stream.get(), &max_check_start, open_callback.get());
  if (opened == abi::S_FALSE) {
    throw BitException(opened, "not a 7z archive, or damaged: " + where);
  }
  if (opened != abi::S_OK) throw BitException(opened, "cannot open archive " + where);
  OpenedArchive closer(reader.get());

  const std::vector<ArchiveEntry> entries = ReadArchiveEntries(reader.get(), library_.api());
  WriteBudget budget(CheckDeclaredSize(entries, out_dir, max_total_size, where));

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) ThrowErrno(ec.value(), "cannot create output folder " + out_dir.string());
  OutputTree tree(out_dir);

  ComPtr<ExtractCallback> callback(new ExtractCallback(entries, tree, budget));
  const abi::HRESULT extracted = reader->Extract(nullptr, kAllItems, 0, callback.get());
  // The overrun first: the library may report it as a data error of the item it was writing.
  if (budget.exceeded()) {
    ThrowWin32(platform::ERROR_INVALID_DATA,
               "archive unpacks to more than its items declare: " + where);
  }
  if (callback->failure()) throw *callback->failure();
  if (extracted != abi::S_OK) throw BitException(extracted, "cannot extract archive " + where);
  FinishFolders(entries, tree);
}

}  // namespace platform::archive
