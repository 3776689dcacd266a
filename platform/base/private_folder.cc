/*
 * MakePrivateFolder creates or reuses one folder and checks its owner and permission bits through
 * a descriptor opened without following a link. MakeChain applies it down a path.
 * MakePrivateFolderChain tries the requested chain, then numbered siblings of its first component,
 * then an mkdtemp folder. That folder is remembered in a process-wide map, so later calls with the
 * same arguments reuse it.
 */
#include "platform/base/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kNamedSiblings = 8;

// Every component of `relative` below `top`, in order; kNone only when all are private.
FolderRefusal MakeChain(const fs::path& top, const fs::path& rest, mode_t mode) {
  // The top comes first, and each next folder follows only after the one above was accepted, so
  // nothing is made inside a refused folder.
  FolderRefusal refusal = MakePrivateFolder(top, mode);
  fs::path folder = top;
  for (const fs::path& part : rest) {
    if (refusal != FolderRefusal::kNone) break;
    folder /= part;
    refusal = MakePrivateFolder(folder, mode);
  }
  return refusal;
}

bool IsPlainRelative(const fs::path& relative) {
  if (relative.empty() || !relative.is_relative()) return false;
  for (const fs::path& part : relative) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// The mkdtemp fallbacks made so far, by base and relative path, so later calls reuse them.
std::mutex fresh_mutex;
std::map<std::pair<fs::path, fs::path>, fs::path> fresh_tops;  // guarded by fresh_mutex

}  // namespace

std::string_view FolderRefusalText(FolderRefusal refusal) {
  switch (refusal) {
    case FolderRefusal::kNone:
      return "";
    case FolderRefusal::kLink:
      return "link";
    case FolderRefusal::kNotFolder:
      return "not a folder";
    case FolderRefusal::kOtherOwner:
      return "owned by another user";
    case FolderRefusal::kFailed:
      return "failed";
  }
  return "failed";
}

FolderRefusal MakePrivateFolder(const fs::path& path, mode_t mode) {
  if (path.empty()) {
    errno = ENOENT;
    return FolderRefusal::kFailed;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return FolderRefusal::kFailed;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return FolderRefusal::kLink;
      if (!S_ISDIR(st.st_mode)) return FolderRefusal::kNotFolder;
    }
    errno = err;
    return FolderRefusal::kFailed;
  }
  FolderRefusal refusal = FolderRefusal::kNone;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    refusal = FolderRefusal::kFailed;
  } else if (st.st_uid != ::geteuid()) {
    refusal = FolderRefusal::kOtherOwner;
  } else if ((st.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd, st.st_mode & 07777 & mode) != 0) {
    refusal = FolderRefusal::kFailed;
  }
  const int err = errno;
  ::close(fd);
  errno = err;
  return refusal;
}

std::optional<PrivateFolderChain> MakePrivateFolderChain(const fs::path& base,
                                                         const fs::path& relative, mode_t mode) {
  if (!IsPlainRelative(relative)) return std::nullopt;
  const fs::path first = *relative.begin();
  fs::path rest;
  for (auto part = std::next(relative.begin()); part != relative.end(); ++part) rest /= *part;
  // Appends rest only when there is one, because top / an empty path would add a trailing
  // separator to a single-component chain.
  const auto chain_at = [&](const fs::path& top) { return rest.empty() ? top : top / rest; };

  PrivateFolderChain chain;
  const FolderRefusal first_choice = MakeChain(base / first, rest, mode);
  if (first_choice == FolderRefusal::kNone) {
    chain.path = chain_at(base / first);
    return chain;
  }
  chain.refused = chain_at(base / first);
  chain.why = first_choice;

  // Example: first component "cache" and euid 1000 give the siblings "cache-1000-1" to
  // "cache-1000-8" below base, and rest is made inside the first one accepted.
  const std::string stem = first.string() + "-" + std::to_string(::geteuid()) + "-";
  for (int n = 1; n <= kNamedSiblings; ++n) {
    const fs::path top = base / (stem + std::to_string(n));
    if (MakeChain(top, rest, mode) == FolderRefusal::kNone) {
      chain.path = chain_at(top);
      return chain;
    }
  }

  std::lock_guard<std::mutex> lock(fresh_mutex);
  fs::path& fresh = fresh_tops[{base, relative}];
  // The remembered folder is checked again on every call; if it is no longer accepted, a new
  // mkdtemp folder replaces it in the map.
  if (fresh.empty() || MakeChain(fresh, rest, mode) != FolderRefusal::kNone) {
    std::string name = (base / (stem + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
    if (MakeChain(name, rest, mode) != FolderRefusal::kNone) return std::nullopt;
    fresh = name;
  }
  chain.path = chain_at(fresh);
  return chain;
}

}  // namespace platform
