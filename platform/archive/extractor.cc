#include <fcntl.h>

#include <cerrno>

#include "platform/archive/abi.h"
#include "platform/archive/archive.h"
#include "platform/archive/archive_entries.h"
#include "platform/archive/errors.h"
#include "platform/archive/extract_callback.h"
#include "platform/archive/file_streams.h"
#include "platform/archive/handler.h"
#include "platform/archive/output_tree.h"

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

}  // namespace

void BitFileExtractor::Extract(const std::filesystem::path& archive,
                               const std::filesystem::path& out_dir) const {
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

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) ThrowErrno(ec.value(), "cannot create output folder " + out_dir.string());
  OutputTree tree(out_dir);

  ComPtr<ExtractCallback> callback(new ExtractCallback(entries, tree));
  const abi::HRESULT extracted = reader->Extract(nullptr, kAllItems, 0, callback.get());
  if (callback->failure()) throw *callback->failure();
  if (extracted != abi::S_OK) throw BitException(extracted, "cannot extract archive " + where);
  FinishFolders(entries, tree);
}

}  // namespace platform::archive
