// Creates folders and files below one destination folder without ever following a link: each
// step opens the next folder relative to the previous one with O_NOFOLLOW, so a link placed in
// the destination (before or during the extraction) cannot send a write elsewhere. A link found
// where a folder or file is to go is removed and replaced; a file where a folder is to go is an
// error. Functions return 0 or an errno value. Used by one extraction on one thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/archive/file_streams.h"

namespace platform::archive {

class OutputTree {
 public:
  // Opens `root` (which must exist and be a folder); throws BitException otherwise.
  explicit OutputTree(const std::filesystem::path& root);

  // Creates the folder named by `components` and its parents where missing.
  int MakeFolder(const std::vector<std::string>& components);

  // Creates the file named by `components` (parents created where missing), replacing any file
  // or link at its place, open for writing with mode 0600; the caller sets the final mode.
  int CreateFile(const std::vector<std::string>& components, UniqueFd* file);

  // Opens the existing folder named by `components`.
  int OpenFolder(const std::vector<std::string>& components, UniqueFd* folder);

 private:
  // Points *parent at the folder holding the first `depth` components, creating it when asked.
  // The descriptor stays owned by the tree (the last folder is kept open for the next file).
  int OpenChain(const std::vector<std::string>& components, size_t depth, bool create,
                int* parent);

  UniqueFd root_;
  std::vector<std::string> cached_path_;
  UniqueFd cached_fd_;
};

}  // namespace platform::archive
