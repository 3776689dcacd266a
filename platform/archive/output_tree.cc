/*
 * Walks entry components one folder at a time with openat from the root descriptor. Each step is
 * resolved relative to a folder that is already open, and links are never followed. OpenChain
 * keeps the last parent folder open, so files that follow one another in one folder reopen
 * nothing.
 */
#include "platform/archive/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/archive/errors.h"

namespace platform::archive {
namespace {

// O_NOFOLLOW makes the open fail on a link, and O_DIRECTORY makes it fail on anything that is not
// a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsLink(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the folder `name` inside `dir`; with `create`, makes it first and replaces a link.
int OpenChild(int dir, const std::string& name, bool create, UniqueFd* out) {
  // EEXIST is accepted: the name may already be a folder, or a link that the openat below detects.
  if (create && ::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  int fd = ::openat(dir, name.c_str(), kFolderFlags);
  // Only a link is removed and replaced; a regular file in the way ends with ENOTDIR.
  if (fd < 0 && create && (errno == ELOOP || errno == ENOTDIR) && IsLink(dir, name)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) return errno;
    if (::mkdirat(dir, name.c_str(), 0755) != 0) return errno;
    fd = ::openat(dir, name.c_str(), kFolderFlags);
  }
  if (fd < 0) return errno;
  *out = UniqueFd(fd);
  return 0;
}

}  // namespace

OutputTree::OutputTree(const std::filesystem::path& root)
    : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!root_.valid()) ThrowErrno(errno, "cannot open output folder " + root.string());
}

int OutputTree::OpenChain(const std::vector<std::string>& components, size_t depth, bool create,
                          int* parent) {
  if (depth == 0) {
    *parent = root_.get();
    return 0;
  }
  // Cache hit: a/b/x after a/b/y has the same first two components and reuses the open a/b
  // descriptor.
  if (cached_fd_.valid() && cached_path_.size() == depth &&
      std::equal(cached_path_.begin(), cached_path_.end(), components.begin())) {
    *parent = cached_fd_.get();
    return 0;
  }
  // The cache is dropped before the walk, so a failure partway through leaves no stale entry.
  cached_fd_.Reset();
  cached_path_.clear();
  UniqueFd current;
  int dir = root_.get();
  for (size_t i = 0; i < depth; ++i) {
    UniqueFd next;
    if (const int err = OpenChild(dir, components[i], create, &next)) return err;
    current = std::move(next);
    dir = current.get();
  }
  cached_fd_ = std::move(current);
  cached_path_.assign(components.begin(), components.begin() + static_cast<ptrdiff_t>(depth));
  *parent = cached_fd_.get();
  return 0;
}

int OutputTree::MakeFolder(const std::vector<std::string>& components) {
  int parent = -1;
  // components.size() - 1 is the parent's depth: for a/b/c the chain opens a/b and OpenChild makes
  // c.
  if (const int err = OpenChain(components, components.size() - 1, true, &parent)) return err;
  UniqueFd folder;
  return OpenChild(parent, components.back(), true, &folder);
}

int OutputTree::CreateFile(const std::vector<std::string>& components, UniqueFd* file) {
  int parent = -1;
  if (const int err = OpenChain(components, components.size() - 1, true, &parent)) return err;
  const std::string& name = components.back();
  // Unlinking first means a link or a hard-linked file at this place is never written through.
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  // O_EXCL fails rather than open anything that reappeared at the name after the unlink; mode 0600
  // keeps the file private until its final mode is applied.
  const int fd =
      ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  *file = UniqueFd(fd);
  return 0;
}

int OutputTree::OpenFolder(const std::vector<std::string>& components, UniqueFd* folder) {
  int parent = -1;
  if (const int err = OpenChain(components, components.size() - 1, false, &parent)) return err;
  return OpenChild(parent, components.back(), false, folder);
}

}  // namespace platform::archive
