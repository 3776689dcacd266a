/*
 * Reads each item's properties through IInArchive::GetProperty, one ItemReader per index, and
 * turns them into ArchiveEntry values. The first unsafe path, link or special file throws
 * BitException for the whole archive. Permission bits, declared size and modification time are
 * worked out here, so the extractor can check sizes and write without asking the library again.
 */
#include "platform/archive/archive_entries.h"

#include <sys/stat.h>

#include "platform/archive/archive.h"
#include "platform/archive/entry_path.h"
#include "platform/archive/errors.h"
#include "platform/archive/prop_variant.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"

namespace platform::archive {
namespace {

class ItemReader {
 public:
  ItemReader(abi::IInArchive* archive, const LibraryApi& api, uint32_t index)
      : archive_(archive), api_(api), index_(index) {}

  // Reads one property; a failing call is the library's error.
  const PropVariant& Get(abi::PROPID id) {
    // Each call replaces the previous value, so the reference returned stays valid only until the
    // next Get on this reader.
    value_.emplace(api_);
    const abi::HRESULT hr = archive_->GetProperty(index_, id, value_->Receive());
    if (hr != abi::S_OK) throw BitException(hr, "cannot read archive item properties");
    return *value_;
  }

 private:
  abi::IInArchive* archive_;
  const LibraryApi& api_;
  uint32_t index_;
  std::optional<PropVariant> value_;
};

bool NonEmpty(const std::optional<std::wstring>& text) { return text && !text->empty(); }

ArchiveEntry ReadEntry(ItemReader& item) {
  ArchiveEntry entry;
  const std::optional<std::wstring> path = item.Get(abi::kpidPath).AsString();
  entry.name = path ? platform::WideToUtf8(*path) : std::string();
  std::optional<std::vector<std::string>> components;
  // An item without a path property never gets components, so it is refused as unsafe too.
  if (path) components = SafeEntryComponents(*path);
  if (!components) {
    ThrowWin32(platform::ERROR_INVALID_NAME, "archive entry refused, unsafe path: '" + entry.name + "'");
  }
  entry.components = std::move(*components);
  entry.is_dir = item.Get(abi::kpidIsDir).AsBool().value_or(false);
  entry.is_anti = item.Get(abi::kpidIsAnti).AsBool().value_or(false);

  const std::optional<uint32_t> attrib = item.Get(abi::kpidAttrib).AsUInt32();
  std::optional<uint32_t> unix_mode = item.Get(abi::kpidPosixAttrib).AsUInt32();
  // Without a POSIX attribute, the Unix mode may sit in the high 16 bits of the Windows
  // attributes: 0x81A48020 has the extension bit and gives 0x81A4, that is 0100644, a regular
  // file.
  if (!unix_mode && attrib && (*attrib & abi::kAttribUnixExtension)) unix_mode = *attrib >> 16;
  const bool link = (attrib && (*attrib & abi::kAttribReparsePoint)) ||
                    (unix_mode && S_ISLNK(*unix_mode)) ||
                    NonEmpty(item.Get(abi::kpidSymLink).AsString()) ||
                    NonEmpty(item.Get(abi::kpidHardLink).AsString());
  if (link) {
    ThrowWin32(platform::ERROR_NOT_SUPPORTED, "archive entry refused, link: '" + entry.name + "'");
  }
  // Links are checked first, so they get their own message; a type of 0 means no Unix mode is
  // known, and such an entry is accepted.
  const mode_t type = unix_mode ? (*unix_mode & S_IFMT) : 0;
  if (type != 0 && type != S_IFREG && type != S_IFDIR) {
    ThrowWin32(platform::ERROR_NOT_SUPPORTED,
               "archive entry refused, special file: '" + entry.name + "'");
  }
  if (unix_mode) {
    // Masking with 0777 drops the set-user-id, set-group-id and sticky bits.
    entry.mode = *unix_mode & 0777;
  } else if (entry.is_dir) {
    entry.mode = 0755;
  } else {
    entry.mode = (attrib && (*attrib & abi::kAttribReadOnly)) ? 0444 : 0644;
  }
  // Folders keep size 0; a file without a size property counts as 0 bytes.
  if (!entry.is_dir) entry.size = item.Get(abi::kpidSize).AsUInt64().value_or(0);
  if (const std::optional<abi::FILETIME> time = item.Get(abi::kpidMTime).AsFileTime()) {
    entry.mtime = UnixFromFileTime(*time);
  }
  return entry;
}

}  // namespace

std::vector<ArchiveEntry> ReadArchiveEntries(abi::IInArchive* archive, const LibraryApi& api) {
  uint32_t count = 0;
  const abi::HRESULT hr = archive->GetNumberOfItems(&count);
  if (hr != abi::S_OK) throw BitException(hr, "cannot count archive items");
  std::vector<ArchiveEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ItemReader item(archive, api, i);
    entries.push_back(ReadEntry(item));
  }
  return entries;
}

}  // namespace platform::archive
