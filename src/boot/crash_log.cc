/*
 * Writes one crash line per fault without allocating or locking. OpenCrashLog stores the file's
 * descriptor in g_fd along with the local offset. ExceptionHandler later formats the line into a
 * stack buffer through FormatCrashLine, CtimeText and CivilFromDays, then appends it with one
 * write(2). Until OpenCrashLog has run, or when its open failed, the handler writes nothing.
 */
#include "src/boot/crash_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "platform/base/open_no_follow.h"

namespace mirolan {
namespace {

std::atomic<int> g_fd{-1};
// Seconds east of UTC, taken when OpenCrashLog runs. It stays 0 (UTC) when localtime_r fails, and
// a later change of the local offset is not seen.
std::atomic<long> g_utc_offset{0};

// A bounded writer into a caller's buffer; nothing here allocates or locks.
class Line {
 public:
  Line(char* buffer, size_t size) : buffer_(buffer), size_(size) {}
  void Text(const char* text) {
    while (*text) Char(*text++);
  }
  void Char(char c) {
    // Characters past `size` are counted but not stored, so length() clamps and a long line is cut
    // at the buffer's end.
    if (length_ < size_) buffer_[length_] = c;
    ++length_;
  }
  // At least `width` digits, zero- or space-padded.
  void Decimal(uint64_t value, int width = 1, char pad = '0') {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) Char(pad);
    while (n > 0) Char(digits[--n]);
  }
  void Hex(uint64_t value) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (n > 0) Char(digits[--n]);
  }
  size_t length() const { return length_ < size_ ? length_ : size_; }

 private:
  char* buffer_;
  size_t size_;
  size_t length_ = 0;
};

// Days since 1970-01-01 to year, month (1..12), day (civil calendar).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Shifts the count to days since 0000-03-01 so that each year ends with the leap day; an era is
  // 400 years of 146097 days. Traced for 0 (1970-01-01): era 4, doe 135080, yoe 369, doy 306, mp
  // 10, giving day 1, month 1, year 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

// As ctime() writes it, without its newline: "Thu Dec 10 19:45:33 2026".
void CtimeText(Line& line, int64_t seconds) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division rounds towards zero, so a time before 1970 is moved back one day. For -1 this gives
  // day -1 and 86399 seconds, which prints as "Wed Dec 31 23:59:59 1969".
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  // Day 0 was a Thursday, hence the table's order. The double modulo keeps the index in 0..6 for
  // negative days.
  line.Text(kDays[((days % 7) + 7) % 7]);
  line.Char(' ');
  line.Text(kMonths[month - 1]);
  line.Char(' ');
  line.Decimal(day, 2, ' ');
  line.Char(' ');
  line.Decimal(static_cast<uint64_t>(rest / 3600), 2);
  line.Char(':');
  line.Decimal(static_cast<uint64_t>(rest / 60 % 60), 2);
  line.Char(':');
  line.Decimal(static_cast<uint64_t>(rest % 60), 2);
  line.Char(' ');
  line.Decimal(static_cast<uint64_t>(year));
}

}  // namespace

size_t FormatCrashLine(char* buffer, size_t size, int64_t local_seconds, uint32_t code,
                       const void* address) {
  Line line(buffer, size);
  line.Char('[');
  CtimeText(line, local_seconds);
  line.Text("] ExceptionHandler: Crash!!!, exception code: ");
  line.Decimal(code);
  line.Text(", exception address: 0x");
  line.Hex(reinterpret_cast<uintptr_t>(address));
  line.Char('\n');
  return line.length();
}

void OpenCrashLog(const std::filesystem::path& log_file) {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr) g_utc_offset.store(local.tm_gmtoff);
  // The log's own rules: never through a link planted at its name.
  const int fd = platform::OpenNoFollow(log_file, O_WRONLY | O_APPEND | O_CREAT, 0644);
  // The exchange lets a second call replace the log and close the descriptor it held, so none is
  // left open.
  const int old = g_fd.exchange(fd);
  if (old >= 0) ::close(old);
}

long ExceptionHandler(platform::EXCEPTION_POINTERS* info) {
  const int fd = g_fd.load();
  if (fd >= 0 && info != nullptr && info->ExceptionRecord != nullptr) {
    char buffer[160];
    const size_t length = FormatCrashLine(
        buffer, sizeof buffer, static_cast<int64_t>(time(nullptr)) + g_utc_offset.load(),
        info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
    [[maybe_unused]] const ssize_t written = ::write(fd, buffer, length);
  }
  return platform::EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace mirolan
