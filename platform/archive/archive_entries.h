// The items of an opened archive as the extraction will write them, read and checked before
// anything is written: a refused item (unsafe path, link, special file) throws BitException
// for the whole archive.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive/abi.h"
#include "platform/archive/handler.h"
#include "platform/archive/library_api.h"

namespace platform::archive {

struct ArchiveEntry {
  std::vector<std::string> components;  // below the destination, UTF-8
  std::string name;                     // the path as stored, UTF-8, for messages
  bool is_dir = false;
  bool is_anti = false;  // a deletion marker of an update; nothing to write
  mode_t mode = 0;       // permission bits to set
  uint64_t size = 0;     // the size the archive declares for a file's content
  std::optional<UnixTime> mtime;
};

std::vector<ArchiveEntry> ReadArchiveEntries(abi::IInArchive* archive, const LibraryApi& api);

}  // namespace platform::archive
