// Why the registry store of a machine root could not be opened (the registry's ERROR_CANTOPEN
// carries no cause of its own), looked up after the fact from the file system, so that
// mirolan-reg can say it beside the error number.
#pragma once

#include <filesystem>
#include <string>

namespace mirolan_reg {

// The store file `file` ($MIROLAN_ROOT/registry/registry.db) in words: "<a folder on its way>
// is no folder", "<the folder> does not exist and could not be made", the store's refusal of the file or a
// side file ("-wal", "-shm", "-journal": a link, a folder, a FIFO), the error of opening the
// file for reading and writing, or, when none of these tells, that SQLite refused it.
std::string StoreOpenCause(const std::filesystem::path& file);

}  // namespace mirolan_reg
