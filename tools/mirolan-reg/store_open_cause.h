// Why the registry store of a machine root could not be opened or was refused to us (the
// registry's ERROR_CANTOPEN and ERROR_ACCESS_DENIED carry no cause of their own), looked up after
// the fact from the file system, so that mirolan-reg can say it beside the error number.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mirolan_reg {

// The store file `file` ($MIROLAN_ROOT/registry/registry.db) in words: "<a folder on its way>
// is no folder", "<the folder> does not exist and could not be made", the store's refusal of the file or a
// side file ("-wal", "-shm", "-journal": a link, a folder, a FIFO), the error of opening the
// file for reading and writing, or, when none of these tells, that SQLite refused it.
std::string StoreOpenCause(const std::filesystem::path& file);

// When access to the store file `file` was denied by the system (not by a "deny KEY" rule): the
// path that refused us, in words: "the folder F cannot be entered" (a folder on the way),
// "the folder F cannot be written" (the store's own folder, where it or its side files are
// made), "F cannot be read" or "F cannot be written" (the store file); nullopt when the file
// system refuses nothing.
std::optional<std::string> StoreDeniedCause(const std::filesystem::path& file);

// When the store file `file` (or, while it does not exist, the nearest folder above it that
// does) lies on a file system mounted read-only: "the registry store F cannot be written: it
// lies on a read-only file system"; nullopt otherwise. Asked first of a refused write, whose
// registry result (access denied, cannot open) does not tell this cause.
std::optional<std::string> StoreReadOnlyCause(const std::filesystem::path& file);

}  // namespace mirolan_reg
