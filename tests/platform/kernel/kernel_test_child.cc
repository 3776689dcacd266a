// A second process for the kernel-object tests. It reads one command per line on standard input
// and answers each with one line "<value> <last error>" on standard output, so a test can drive
// objects from another process step by step. Objects are referred to by their index in the
// child's own list of handles. Names are UTF-8 without spaces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/wide.h"
#include "platform/kernel/holders.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/scoped_handle.h"

namespace {

std::vector<platform::HANDLE> handles;

std::string HandleReply(platform::HANDLE handle) {
  if (!handle) return "-1";
  handles.push_back(handle);
  return std::to_string(handles.size() - 1);
}

platform::HANDLE At(size_t index) { return index < handles.size() ? handles[index] : nullptr; }

std::string ToHex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out.empty() ? "-" : out;
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "create_mutex") {
    int owned = 0;
    std::string name;
    in >> owned >> name;
    return HandleReply(platform::CreateMutexA(owned != 0, name));
  }
  if (command == "open_mutex") {
    std::string name;
    in >> name;
    return HandleReply(platform::OpenMutexA(name));
  }
  if (command == "create_sem") {
    int32_t initial = 0, maximum = 0;
    std::string name;
    in >> initial >> maximum >> name;
    return HandleReply(platform::CreateSemaphoreW(initial, maximum, platform::Utf8ToWide(name)));
  }
  if (command == "open_sem") {
    std::string name;
    in >> name;
    return HandleReply(platform::OpenSemaphoreW(platform::Utf8ToWide(name)));
  }
  if (command == "create_event") {
    int manual = 0, initial = 0;
    std::string name;
    in >> manual >> initial >> name;
    return HandleReply(
        platform::CreateEventW(manual != 0, initial != 0, platform::Utf8ToWide(name)));
  }
  if (command == "create_map") {
    uint64_t size = 0;
    std::string name;
    in >> size >> name;
    return HandleReply(platform::CreateFileMappingW(size, platform::Utf8ToWide(name)));
  }
  if (command == "open_map") {
    std::string name;
    in >> name;
    return HandleReply(platform::OpenFileMappingW(platform::Utf8ToWide(name)));
  }
  if (command == "plant" || command == "hold") {
    // plant: makes the file (mode 0666, as a squatter would); hold: opens the existing one.
    // Either way the first byte stays locked (an open-file-description lock) until the child
    // ends.
    std::string path;
    in >> path;
    const bool plant = command == "plant";
    const int fd = plant ? open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                         : open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return "-1";
    if (plant && (fchmod(fd, 0666) != 0 || ftruncate(fd, 4096) != 0)) return "-1";
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? "1" : "-1";
  }
  size_t index = 0;
  in >> index;
  if (command == "wait") {
    uint32_t ms = 0;
    in >> ms;
    return std::to_string(platform::WaitForSingleObject(At(index), ms));
  }
  if (command == "release_mutex") return std::to_string(platform::ReleaseMutex(At(index)));
  if (command == "release_sem") {
    int32_t count = 0, previous = -1;
    in >> count;
    const bool ok = platform::ReleaseSemaphore(At(index), count, &previous);
    return ok ? std::to_string(previous) : "-1";
  }
  if (command == "set_event") return std::to_string(platform::SetEvent(At(index)));
  if (command == "close") return std::to_string(platform::CloseHandle(At(index)));
  if (command == "keep") return std::to_string(platform::KeepForNextHolder(At(index)));
  if (command == "write" || command == "read") {
    size_t offset = 0;
    in >> offset;
    const platform::ScopedView view(platform::MapViewOfFile(At(index)));
    if (!view) return "-1";
    auto* bytes = static_cast<unsigned char*>(view.get());
    if (command == "write") {
      std::string text;
      in >> text;
      std::copy(text.begin(), text.end(), bytes + offset);
      return "1";
    }
    size_t length = 0;
    in >> length;
    return ToHex(bytes + offset, length);
  }
  return "unknown";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "exit") {
      int code = 0;
      in >> code;
      std::exit(code);
    }
    if (command == "quick_exit") _exit(0);  // skips the exit-time clean-up, like a crash
    platform::SetLastError(0);
    const std::string value = Run(line);
    std::cout << value << ' ' << platform::GetLastError() << std::endl;
  }
  return 0;
}
