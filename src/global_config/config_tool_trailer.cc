#include "src/global_config/config_tool_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/file_contents.h"
#include "platform/base/json_text.h"
#include "src/global_config/install_config.h"
#include "src/global_config/install_trailer.h"

namespace mirolan {
namespace {

constexpr char kTool[] = "mirolan-config: ";

// Why the installer would not use `text` as its description; nullopt when it would. The same
// parse as the installer's start-up, on the text it would read (cut at a zero byte).
std::optional<std::string> DescriptionProblem(std::string text) {
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  if (text.empty()) return "it is empty";
  try {
    const nlohmann::json json = platform::ParseOutsideJson(text, true);
    if (!json.is_object()) return "it is no JSON object";
    InstallConfig config;
    json.get_to(config);
  } catch (const std::exception& e) {
    return std::string("the installer cannot parse it: ") + e.what();
  }
  return std::nullopt;
}

const char* TrailerProblem(TrailerStatus status) {
  switch (status) {
    case TrailerStatus::kOk:
      return "";
    case TrailerStatus::kSizeFailed:
      return "it cannot be opened or is no regular file";
    case TrailerStatus::kMagicReadFailed:
      return "it is shorter than a trailer";
    case TrailerStatus::kBadMagic:
      return "it ends in no install-description trailer";
    case TrailerStatus::kJsonReadFailed:
      return "its trailer declares more bytes than it has";
    case TrailerStatus::kMd5Mismatch:
      return "its trailer's MD5 does not match its description";
  }
  return "";
}

// The bytes of the regular file `path`, or nullopt with the complaint on `err` naming it as
// `what`. Anything but a regular file is refused before it is read: a FIFO would never end.
std::optional<std::string> ReadInput(const std::filesystem::path& path, const char* what,
                                     std::ostream& err, unsigned* permissions = nullptr) {
  std::string cause;
  std::optional<std::string> bytes = platform::ReadRegularFile(path, &cause, permissions);
  if (!bytes) err << kTool << "cannot read " << what << path.string() << ": " << cause << "\n";
  return bytes;
}

}  // namespace

int AppendTrailer(const std::filesystem::path& program, const std::filesystem::path& description,
                  const std::filesystem::path& output, std::ostream& err) {
  unsigned program_mode = 0;
  std::optional<std::string> bytes = ReadInput(program, "the program ", err, &program_mode);
  if (!bytes) return 2;
  const std::optional<std::string> json = ReadInput(description, "the install description ", err);
  if (!json) return 2;
  if (const std::optional<std::string> problem = DescriptionProblem(*json)) {
    err << kTool << "the install description " << description.string()
        << " is refused: " << *problem << "\n";
    return 2;
  }
  if (json->size() > UINT32_MAX) {
    err << kTool << "the install description " << description.string() << " is too large\n";
    return 2;
  }

  // A program that already carries a description gets the new one in its place: the installer
  // reads only the last.
  const TrailerResult old = ReadInstallTrailer(program);
  if (old.status == TrailerStatus::kOk)
    bytes->resize(bytes->size() - kInstallTrailerSize - old.length);
  *bytes += MakeInstallTrailer(*json);

  // The program's permission bits (an installer stays executable), never set-id bits.
  const mode_t mode = static_cast<mode_t>(program_mode & 0777);
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    const int error = errno;
    err << kTool << "cannot make " << output.string() << ": "
        << (error == EEXIST ? "it exists (not overwritten)" : std::strerror(error)) << "\n";
    return 2;
  }
  int error = platform::WriteAll(fd, *bytes);
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  bool written = error == 0;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    err << kTool << "cannot write " << output.string() << ": " << std::strerror(error) << "\n";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return 2;
  }
  return 0;
}

int ReadTrailer(const std::filesystem::path& program, std::ostream& out, std::ostream& err) {
  // Looked at before it is opened: a FIFO would never end.
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(program.c_str(), R_OK) != 0) {
    err << kTool << "cannot read " << program.string() << ": " << platform::UnreadableCause(program)
        << "\n";
    return 2;
  }
  const TrailerResult trailer = ReadInstallTrailer(program);
  if (trailer.status != TrailerStatus::kOk) {
    err << kTool << program.string()
        << " carries no install description: " << TrailerProblem(trailer.status) << "\n";
    return 1;
  }
  out << trailer.json << "\n";
  return 0;
}

}  // namespace mirolan
