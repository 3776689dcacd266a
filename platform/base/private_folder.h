// Folders that only this process's user can change. An installer running as root makes folders
// under places other users may write to (the temporary folder, a drive's top folder); a link or a
// folder of someone else planted at such a name would make it write into, or clean up, a place
// it does not own. Each folder is checked on a descriptor opened without following a link
// (O_NOFOLLOW | O_DIRECTORY, then fstat), so what was checked is what gets changed. Once every
// folder from a trusted base down is a real folder of this user that nobody else may write to,
// paths below it keep naming what was checked. No state beyond the fallback names (below); any
// thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// Why a folder was not used.
enum class FolderRefusal {
  kNone,        // used
  kLink,        // a link (to anything, or dangling) at its place
  kNotFolder,   // a file or something else that is not a folder
  kOtherOwner,  // a folder that belongs to another user
  kFailed,      // it could not be made or looked at (errno of the step)
};

// "link", "not a folder", "owned by another user", "failed", "" for kNone; for log lines.
std::string_view FolderRefusalText(FolderRefusal refusal);

// Makes `path` a private folder. A missing one is created with `mode` (minus the umask); an
// existing one is used only when it is a real folder owned by the effective user, and then loses
// every permission bit outside `mode` (a folder others could write to may hold what they
// planted). Nothing found is removed or changed when it is refused. The parent is resolved as
// usual.
FolderRefusal MakePrivateFolder(const std::filesystem::path& path, mode_t mode);

struct PrivateFolderChain {
  std::filesystem::path path;                // the last folder of the chain that was made
  std::filesystem::path refused;             // the first choice, when it was not used; else empty
  FolderRefusal why = FolderRefusal::kNone;  // what was wrong with the first choice
};

// Makes each component of `relative` (relative, without ".." or ".") below `base` a private
// folder with `mode`. When one of them cannot be used, the chain starts again at a sibling of its
// first component: "<first>-<euid>-<n>" for n = 1..8, then a fresh "<first>-<euid>-XXXXXX" made
// by mkdtemp (the same one for every later call of this process with these arguments), so
// nothing of another user is ever moved and every process of one user finds the same folder
// while nobody plants anything. `base` is trusted as it is. nullopt when no chain could be made.
std::optional<PrivateFolderChain> MakePrivateFolderChain(const std::filesystem::path& base,
                                                         const std::filesystem::path& relative,
                                                         mode_t mode);

}  // namespace platform
