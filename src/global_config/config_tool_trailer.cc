#include "src/global_config/config_tool_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/file_contents.h"
#include "platform/base/json_text.h"
#include "src/global_config/install_config.h"
#include "src/global_config/install_trailer.h"

namespace mirolan {
namespace {

constexpr char kTool[] = "mirolan-config: ";
// The largest install description taken: the installer's keys take a few hundred bytes, and
// the description is parsed whole.
constexpr uint64_t kMaxDescriptionBytes = uint64_t{1} << 20;
// The program passes through a buffer of this size.
constexpr size_t kCopyBuffer = size_t{1} << 20;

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
                                     std::ostream& err) {
  std::string cause;
  std::optional<std::string> bytes = platform::ReadRegularFile(path, &cause);
  if (!bytes) err << kTool << "cannot read " << what << path.string() << ": " << cause << "\n";
  return bytes;
}

// A descriptor only read from, closed when its owner goes.
struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() { ::close(fd); }
};

// Copies the first `count` bytes of `in` (from its start) to `out` through a buffer. 0, the
// errno of the read or write that failed, or -1 when `in` ended early.
int CopyBytes(int in, int out, uint64_t count) {
  std::vector<char> buffer(kCopyBuffer);
  uint64_t at = 0;
  while (at < count) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), count - at));
    const ssize_t got = ::pread(in, buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return -1;
    if (const int failed =
            platform::WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(got)))) {
      return failed;
    }
    at += static_cast<uint64_t>(got);
  }
  return 0;
}

}  // namespace

int AppendTrailer(const std::filesystem::path& program, const std::filesystem::path& description,
                  const std::filesystem::path& output, std::ostream& err) {
  // The program is copied through a buffer, never held whole: an installer may be large.
  const int in = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat program_stat {};
  if (in < 0 || ::fstat(in, &program_stat) != 0 || !S_ISREG(program_stat.st_mode)) {
    if (in >= 0) ::close(in);
    err << kTool << "cannot read the program " << program.string() << ": "
        << platform::UnreadableCause(program) << "\n";
    return 2;
  }
  const ClosedAtEnd program_fd{in};
  // The description is parsed whole, so its size is checked before a byte of it is read.
  struct stat description_stat {};
  if (::stat(description.c_str(), &description_stat) == 0 &&
      S_ISREG(description_stat.st_mode) &&
      static_cast<uint64_t>(description_stat.st_size) > kMaxDescriptionBytes) {
    err << kTool << "the install description " << description.string()
        << " is refused: it holds " << description_stat.st_size << " bytes, more than the "
        << kMaxDescriptionBytes << " an install description may have\n";
    return 2;
  }
  const std::optional<std::string> json = ReadInput(description, "the install description ", err);
  if (!json) return 2;
  if (json->size() > kMaxDescriptionBytes) {
    err << kTool << "the install description " << description.string()
        << " is refused: it grew past " << kMaxDescriptionBytes << " bytes while it was read\n";
    return 2;
  }
  if (const std::optional<std::string> problem = DescriptionProblem(*json)) {
    err << kTool << "the install description " << description.string()
        << " is refused: " << *problem << "\n";
    return 2;
  }

  // A program that already carries a description gets the new one in its place: the installer
  // reads only the last.
  uint64_t program_bytes = static_cast<uint64_t>(program_stat.st_size);
  const TrailerResult old = ReadInstallTrailer(program);
  if (old.status == TrailerStatus::kOk) program_bytes -= kInstallTrailerSize + old.length;

  // The program's permission bits (an installer stays executable), never set-id bits.
  const mode_t mode = static_cast<mode_t>(program_stat.st_mode & 0777);
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    const int error = errno;
    err << kTool << "cannot make " << output.string() << ": "
        << (error == EEXIST ? "it exists (not overwritten)" : std::strerror(error)) << "\n";
    return 2;
  }
  std::string failure;
  if (const int error = CopyBytes(program_fd.fd, fd, program_bytes)) {
    failure = error < 0 ? "cannot read the program " + program.string() + ": it changed while "
                              "it was copied"
                        : "cannot copy the program " + program.string() + " into " +
                              output.string() + ": " + std::strerror(error);
  } else if (const int failed = platform::WriteAll(fd, MakeInstallTrailer(*json))) {
    failure = "cannot write " + output.string() + ": " + std::strerror(failed);
  } else if (::fchmod(fd, mode) != 0) {
    failure = "cannot write " + output.string() + ": " + std::strerror(errno);
  }
  if (::close(fd) != 0 && failure.empty()) {
    failure = "cannot write " + output.string() + ": " + std::strerror(errno);
  }
  if (!failure.empty()) {
    err << kTool << failure << "\n";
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
