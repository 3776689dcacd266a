/*
 * Answers the archive library's questions during one compression of a list of SourceFiles, where
 * every index is a new item with fresh data and properties. GetProperty describes an item from its
 * SourceFile fields, and GetStream opens the item's file again when its data is needed.
 * DescribeSource builds those records up front and throws when a path is no regular file.
 * GetStream repeats the same no-follow open, so a file replaced by a link or a folder since then
 * is refused too. The first failure, from an open or a non-OK item result, is kept in failure_ and
 * E_ABORT is returned.
 */
#include "platform/archive/update_callback.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/archive/errors.h"
#include "platform/archive/file_streams.h"
#include "platform/archive/prop_variant.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"

namespace platform::archive {
namespace {

// The index reported for every item, since none of them comes from an existing archive.
constexpr uint32_t kNotInArchive = 0xFFFFFFFFu;

// Opens a regular file for reading without following a link at its place.
int OpenSource(const std::filesystem::path& path, UniqueFd* out, struct stat* st) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a link at the final
  // name fail with ELOOP.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return errno;
  if (::fstat(fd.get(), st) != 0) return errno;
  // The type is checked on the open descriptor, so the file tested is the one that is read. A
  // folder or FIFO gives EINVAL.
  if (!S_ISREG(st->st_mode)) return EINVAL;
  *out = std::move(fd);
  return 0;
}

}  // namespace

SourceFile DescribeSource(const std::filesystem::path& path) {
  UniqueFd fd;
  struct stat st {};
  if (const int err = OpenSource(path, &fd, &st)) {
    // A link (ELOOP) or a non-regular file (EINVAL) is reported as unsupported. Other errors, such
    // as ENOENT, keep their errno.
    if (err == EINVAL || err == ELOOP) {
      ThrowWin32(platform::ERROR_NOT_SUPPORTED, "not a regular file: " + path.string());
    }
    ThrowErrno(err, "cannot open " + path.string());
  }
  SourceFile source;
  source.path = path;
  // Only the final path component becomes the item name, so two sources with the same file name
  // give two items with the same name.
  source.name = platform::WideFromPath(path.filename());
  source.size = static_cast<uint64_t>(st.st_size);
  source.mode = st.st_mode;
  // Nanoseconds are kept for FileTimeFromUnix in GetProperty.
  source.mtime = UnixTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  return source;
}

abi::HRESULT UpdateCallback::QueryInterface(const abi::GUID& iid, void** out) {
  return Answer(iid, out, {abi::IID_IProgress, abi::IID_IArchiveUpdateCallback});
}

abi::HRESULT UpdateCallback::Fail(int32_t code, const std::string& message) {
  // Only the first failure is kept; later ones still return E_ABORT, but their messages are
  // dropped.
  if (!failure_) failure_.emplace(code, message);
  return abi::E_ABORT;
}

abi::HRESULT UpdateCallback::GetUpdateItemInfo(uint32_t index, int32_t* new_data,
                                               int32_t* new_props, uint32_t* index_in_archive) {
  if (index >= sources_.size()) return abi::E_INVALIDARG;
  // Every item is new, so data and properties are always given fresh; null out-pointers are
  // skipped.
  if (new_data != nullptr) *new_data = 1;
  if (new_props != nullptr) *new_props = 1;
  if (index_in_archive != nullptr) *index_in_archive = kNotInArchive;
  return abi::S_OK;
}

abi::HRESULT UpdateCallback::GetProperty(uint32_t index, abi::PROPID id,
                                         abi::PROPVARIANT* value) {
  if (index >= sources_.size() || value == nullptr) return abi::E_INVALIDARG;
  const SourceFile& source = sources_[index];
  switch (id) {
    case abi::kpidPath:
      return PropVariant::PutString(api_, source.name, value);
    case abi::kpidIsDir:
    // Both answer false, since every source is a regular file to add.
    case abi::kpidIsAnti:
      PropVariant::PutBool(false, value);
      return abi::S_OK;
    case abi::kpidSize:
      PropVariant::PutUInt64(source.size, value);
      return abi::S_OK;
    // For example, a 0644 regular file has st_mode 0100644 (0x81A4), which gives 0x81A40000 plus
    // the archive and Unix-extension flags.
    case abi::kpidAttrib: {
      // The Unix mode rides in the high 16 bits, as the library itself stores it.
      uint32_t attrib = abi::kAttribArchive | abi::kAttribUnixExtension |
                        (static_cast<uint32_t>(source.mode & 0xFFFF) << 16);
      // The read-only flag is set only when owner, group and others all lack write permission:
      // 0444 sets it, 0644 does not.
      if ((source.mode & 0222) == 0) attrib |= abi::kAttribReadOnly;
      PropVariant::PutUInt32(attrib, value);
      return abi::S_OK;
    }
    case abi::kpidMTime:
      PropVariant::PutFileTime(FileTimeFromUnix(source.mtime), value);
      return abi::S_OK;
    default:
      // Properties not handled here are answered with an empty value, not refused.
      PropVariant::PutEmpty(value);
      return abi::S_OK;
  }
}

abi::HRESULT UpdateCallback::GetStream(uint32_t index, abi::ISequentialInStream** in) {
  if (in == nullptr) return abi::E_INVALIDARG;
  *in = nullptr;
  if (index >= sources_.size()) return abi::E_INVALIDARG;
  // current_ is set before anything can fail, so a later SetOperationResult names this item.
  current_ = index;
  const SourceFile& source = sources_[index];
  UniqueFd fd;
  struct stat st {};
  if (const int err = OpenSource(source.path, &fd, &st)) {
    return Fail(HresultFromErrno(err),
                "cannot open " + source.path.string() + ": " + std::strerror(err));
  }
  // The stream takes the descriptor, and Detach passes the one reference to the caller without
  // releasing it.
  ComPtr<FileInStream> stream(new FileInStream(std::move(fd)));
  *in = stream.Detach();
  return abi::S_OK;
}

abi::HRESULT UpdateCallback::SetOperationResult(int32_t result) {
  if (result == abi::kUpdateOk) return abi::S_OK;
  // Before any GetStream call the name is empty.
  const std::string name = current_ ? sources_[*current_].path.string() : std::string();
  return Fail(abi::E_FAIL, "cannot compress " + name + " (item result " +
                               std::to_string(result) + ")");
}

}  // namespace platform::archive
