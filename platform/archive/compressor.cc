/*
 * Writes a 7z archive by describing every source file, creating the library's 7z writer and
 * passing UpdateItems a FileOutStream on a newly created file along with an UpdateCallback over
 * the sources; PartialArchive unlinks that file unless every step succeeds.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/archive/abi.h"
#include "platform/archive/archive.h"
#include "platform/archive/errors.h"
#include "platform/archive/file_streams.h"
#include "platform/archive/handler.h"
#include "platform/archive/update_callback.h"

namespace platform::archive {
namespace {

// Removes the half-written archive unless the compression completed.
class PartialArchive {
 public:
  explicit PartialArchive(const std::filesystem::path& path) : path_(path) {}
  ~PartialArchive() {
    if (!kept_) ::unlink(path_.c_str());
  }
  PartialArchive(const PartialArchive&) = delete;
  PartialArchive& operator=(const PartialArchive&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace

void BitFileCompressor::Compress(const std::vector<std::filesystem::path>& files,
                                 const std::filesystem::path& archive) const {
  const std::string where = archive.string();
  std::vector<SourceFile> sources;
  sources.reserve(files.size());
  for (const std::filesystem::path& file : files) sources.push_back(DescribeSource(file));

  // Sources and writer are set up before the old archive is unlinked, so an exception from them
  // leaves an existing file in place.
  ComPtr<abi::IOutArchive> writer = Create7zWriter(library_.api());
  // A link at the archive's place is replaced, not written through.
  if (::unlink(archive.c_str()) != 0 && errno != ENOENT) {
    ThrowErrno(errno, "cannot replace " + where);
  }
  // O_EXCL with O_NOFOLLOW makes the open fail if anything reappeared at the path after the
  // unlink.
  UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) ThrowErrno(errno, "cannot create archive " + where);
  PartialArchive partial(archive);
  ComPtr<FileOutStream> stream(new FileOutStream(std::move(fd)));
  ComPtr<UpdateCallback> callback(new UpdateCallback(sources, library_.api()));

  const abi::HRESULT hr = writer->UpdateItems(stream.get(), static_cast<uint32_t>(sources.size()),
                                              callback.get());
  // A failure the callback recorded is thrown in preference to the library's HRESULT.
  if (callback->failure()) throw *callback->failure();
  if (hr != abi::S_OK) throw BitException(hr, "cannot write archive " + where);
  // A nonzero result from Close is taken as an errno, so an error at close still fails the call
  // and removes the archive.
  if (const int err = stream->Close()) ThrowErrno(err, "cannot write archive " + where);
  partial.Keep();
}

}  // namespace platform::archive
