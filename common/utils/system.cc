/*
 * Carries out the Windows-style utilities on a POSIX system through the platform layer: process
 * ids come from a process list, Windows drive paths map to native paths, and programs start as
 * platform::Process. ShellExecuteAndWait sorts its program into a drive path, a URL or a native
 * path. It then fills one LaunchOptions and starts, waits for and reads the exit code of one
 * child. Wide texts are turned into UTF-8 where they meet native calls.
 */
#include "common/utils/system.h"

#include <unistd.h>

#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/machine/desktop_user.h"
#include "platform/machine/drive_table.h"
#include "platform/machine/known_folders.h"
#include "platform/machine/machine_root.h"
#include "platform/process/command_line.h"
#include "platform/process/process.h"
#include "platform/process/process_list.h"
#include "platform/process/self_process.h"

namespace utils {
namespace {

// "scheme:..." with a scheme of at least two characters; one letter and a colon is a drive.
bool IsUrl(std::wstring_view s) {
  const size_t colon = s.find(L':');
  if (colon == std::wstring_view::npos || colon < 2) return false;
  auto alpha = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
  if (!alpha(s[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const wchar_t c = s[i];
    // Characters after the first may be letters, digits, '+', '-' or '.'. So "ms-settings:"
    // passes, and "my app:" fails on the space.
    if (!alpha(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') return false;
  }
  return true;
}

bool IsWindowsDrivePath(std::wstring_view s) {
  // A separator must follow the colon, so "C:" or "C:file" falls through to the native-path
  // branch.
  return s.size() >= 3 && s[1] == L':' && (s[2] == L'\\' || s[2] == L'/') &&
         ((s[0] >= L'a' && s[0] <= L'z') || (s[0] >= L'A' && s[0] <= L'Z'));
}

std::string Narrow(std::wstring_view s) { return platform::WideToUtf8(s); }

}  // namespace

uint32_t FindProcessByName(std::wstring_view name) { return platform::FindProcessIdByName(name); }

uint32_t FindOwnProcessByName(std::wstring_view name) {
  platform::ProcessScope scope;
  scope.folder = platform::MachineRoot();
  scope.users = {::geteuid(), platform::CurrentDesktopUser().uid};
  return platform::FindProcessIdByName(name, scope);
}

std::wstring ModuleFileName() {
  const std::wstring full = platform::WideFromPath(platform::SelfExePath());
  // Either separator ends the folder: "C:\a/b.exe" gives "b.exe" and "/opt/b" gives "b".
  const size_t sep = full.find_last_of(L"\\/");
  return sep == std::wstring::npos ? full : full.substr(sep + 1);
}

std::optional<std::wstring> GetFolderPath(int csidl) {
  const auto path = platform::KnownFolderPath(csidl);
  if (!path) return std::nullopt;
  return platform::WideFromPath(*path);
}

bool IsElevated() { return platform::IsProcessElevated(); }

uint32_t ShellExecuteAndWait(std::wstring_view program, std::wstring_view parameters, bool wait,
                             std::wstring_view working_folder, bool part_of_caller,
                             std::string* failure) {
  const auto fail = [failure](uint32_t code, std::string_view why) {
    if (failure != nullptr) *failure = why;
    return code;
  };
  if (failure != nullptr) failure->clear();
  // An empty program is refused before any lookup or conversion.
  if (program.empty()) return fail(platform::ERROR_FILE_NOT_FOUND, "no program named");

  platform::LaunchOptions options;
  // Drive paths are tested first; with the colon at index 1 they would fail IsUrl anyway.
  if (IsWindowsDrivePath(program)) {
    const auto native = platform::NativePathFromWindows(program);
    if (!native) return fail(platform::ERROR_PATH_NOT_FOUND, "its drive is not mapped");
    options.program = *native;
  } else if (IsUrl(program)) {
    const auto opener = platform::FindProgram("xdg-open");
    if (!opener) return fail(platform::ERROR_NO_ASSOCIATION, "no opener (xdg-open) found");
    options.program = *opener;
    // The URL is the opener's first argument, and any split parameters follow it.
    options.arguments.push_back(Narrow(program));
  } else {
    options.program = platform::PathFromWide(program);
  }
  // Arguments are split by the Windows rules and each is converted to UTF-8 for the native
  // argument list.
  for (const std::wstring& arg : platform::SplitArguments(parameters)) options.arguments.push_back(Narrow(arg));
  if (!working_folder.empty()) options.working_folder = platform::PathFromWide(working_folder);
  options.end_with_parent = part_of_caller;
  options.group_ends_on_stop = part_of_caller;
  // A helper's output is not ours to show, and a program not waited for may outlive us.
  options.null_std_streams = part_of_caller || !wait;

  platform::Process child;
  // A nonzero Start result is returned as it is, with StartFailure's text as the reason.
  if (const uint32_t err = child.Start(options)) return fail(err, child.StartFailure());
  if (!wait) return platform::ERROR_SUCCESS;
  // When Wait reports false, or no exit code is known, the call returns 0.
  if (!child.Wait()) return platform::ERROR_SUCCESS;
  return child.ExitCode().value_or(platform::ERROR_SUCCESS);
}

}  // namespace utils
