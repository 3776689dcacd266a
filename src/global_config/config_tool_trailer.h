// mirolan-config's two trailer commands: making a distributed installer from a program and an
// install description, and reading the description of any program file back (the installer
// reads only its own). Messages go to `err` prefixed "mirolan-config: ".
#pragma once

#include <filesystem>
#include <ostream>

namespace mirolan {

// Writes `output`, a new file: `program`'s bytes without the install description it may already
// carry, then `description`'s bytes and their trailer, with `program`'s permission bits. The
// program is copied through a buffer (a program of any size costs no more memory), the
// description is read whole only after its size was checked.
// Refused with nothing written (exit 2): a program or description that cannot be read, a
// description larger than 1 MiB or one the installer would not use (empty, no JSON, no JSON
// object, a key of the wrong type), an `output` that exists. Returns the exit code: 0 written,
// 2 refused or failed (a partly written `output` is removed).
int AppendTrailer(const std::filesystem::path& program, const std::filesystem::path& description,
                  const std::filesystem::path& output, std::ostream& err);

// Prints `program`'s install description (the text the installer reads, then a newline) on
// `out`. Returns 0 printed, 1 the file carries none (the reason on `err`), 2 it cannot be read.
int ReadTrailer(const std::filesystem::path& program, std::ostream& out, std::ostream& err);

}  // namespace mirolan
