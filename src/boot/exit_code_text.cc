/*
 * Turns exit codes into words. kExitCodes is the one table that ExitCodeMeaning searches and
 * ExitCodeList prints, so the help text and the failure line name each code the same way.
 * LeftBehindWords phrases what shut-down could not take back.
 */
#include "src/boot/exit_code_text.h"

#include <fmt/core.h>

#include <array>
#include <utility>

#include "platform/machine/machine_root_check.h"
#include "src/boot/boot.h"
#include "src/boot/command_line_check.h"

namespace mirolan {
namespace {

// The size 14 must match the entries. More entries fail to compile; fewer would leave {0, ""}
// pairs that ExitCodeList prints.
constexpr std::array<std::pair<int, std::string_view>, 14> kExitCodes = {{
    {0, "success"},
    {1, "the component-info request failed over both transports"},
    {2, "a download failed over both transports"},
    {3, "a setup program failed"},
    {4, "a registry write failed"},
    {5, "extraction failed"},
    {6, "the component-info reply is unusable"},
    {7, "MD5 mismatch of a downloaded component"},
    {8, "the 7-Zip library could not be written out"},
    {9, "an expected file did not appear, or the install was cancelled"},
    {kUsageErrorCode, "unknown command-line option, or a value an option refuses"},
    {kNoDisplayExitCode,
     "the installer window had no display, or lost it; the install did not run to its end"},
    {kNoRoomExitCode,
     "a limit of the process left no room to run (a window run's threads: ulimit -u; the "
     "single-instance check: open files, ulimit -n); nothing installed"},
    {platform::kUnusableRootExitCode,
     "the machine root cannot be used (named, with the cause); nothing installed"},
}};

// Recorded in the error record and reported, but never the exit code: a start refused because
// another installer runs ends with 0.
constexpr std::string_view kRefusedStartMeaning = "another installer runs";

}  // namespace

std::string_view ExitCodeMeaning(int code) {
  for (const auto& [known, meaning] : kExitCodes) {
    if (known == code) return meaning;
  }
  // Checked after the table, so kRefusedStartErrorCode gets its meaning even though no exit ever
  // carries it.
  if (code == kRefusedStartErrorCode) return kRefusedStartMeaning;
  return "unknown error";
}

std::string FailedRunLine(int code, const std::filesystem::path& log, std::string_view cause) {
  const std::string failed =
      fmt::format("{}: failed with exit code {} ({}){}{}", kInstallerExecutable, code,
                  ExitCodeMeaning(code), cause.empty() ? "" : ": ", cause);
  // For code 3 with no cause and the log x.log, this gives "MirolanInstaller.exe: failed with exit
  // code 3 (a setup program failed); log: x.log".
  if (log.empty()) return failed + "; no log was written";
  return failed + "; log: " + log.string();
}

std::string LeftBehindWords(const std::vector<std::string>& left, bool store_held) {
  if (left.empty()) return "";
  std::string what = left.front();
  for (size_t i = 1; i < left.size(); ++i) {
    // Joins the items with commas and a final "and": {"a", "b", "c"} gives "a, b and c were left
    // (...); the next run clears them". A single item takes "was" and "it", and an empty list
    // gives "".
    what += (i + 1 == left.size() ? " and " : ", ") + left[i];
  }
  const bool one = left.size() == 1;
  return fmt::format("{} {} left ({}); the next run clears {}", what, one ? "was" : "were",
                     store_held ? "another process held the registry store"
                                : "the registry store did not take the change",
                     one ? "it" : "them");
}

std::string ExitCodeList() {
  std::string list;
  // {:<3} pads each code to three columns so the meanings line up.
  for (const auto& [code, meaning] : kExitCodes) list += fmt::format("  {:<3}  {}\n", code, meaning);
  list += fmt::format(
      "Error {} ({}) is recorded and reported; that process exits with 0.\n",
      kRefusedStartErrorCode, kRefusedStartMeaning);
  return list;
}

}  // namespace mirolan
