// The system rows of the Windows utilities: process lookup, the module's own file name, known
// folders, the elevation test and starting a program. They keep no state and never log; any
// thread may call them. Failures come back as each function's result says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace utils {

// The id of the first running process (ascending ids) whose executable name equals `name`,
// ASCII letter case ignored; 0 when none. See platform/process/process_list.h for what counts
// as a process's name (scripts answer to their script's file name).
uint32_t FindProcessByName(std::wstring_view name);

// As FindProcessByName, counting only this installation's processes: the program lies below
// this machine root (platform::MachineRoot, read at the call) and runs as this process's
// effective user or as the desktop user (whose session an elevated installer serves). A
// program of the same name of another machine root or another user is not ours.
uint32_t FindOwnProcessByName(std::wstring_view name);

// The running program's file name without its folder (for example "MirolanInstaller.exe").
std::wstring ModuleFileName();

// The native path of a known folder by CSIDL number (flags such as CSIDL_FLAG_CREATE allowed;
// see platform/machine/known_folders.h); empty when the number is unknown or the folder cannot
// be made.
std::optional<std::wstring> GetFolderPath(int csidl);

// True when this process runs elevated (effective user id 0). Asked on every call.
bool IsElevated();

// Starts a program and, with `wait`, waits without limit for it to end.
//  - `program`: a native path, a Windows path "X:\..." of a mapped drive, a bare name (looked
//    up as platform::FindProgram does), or a URL "scheme:..." (scheme of two or more
//    characters), which is handed to the desktop's opener (xdg-open) as one argument.
//  - `parameters`: a Windows parameter string, split into the child's arguments by the Windows
//    command-line rules; no shell ever sees it.
//  - `working_folder`: the child's current folder; empty keeps this process's.
// Result: with `wait`, the child's exit code (a child ended by a signal gives 128 + the signal
// number); without it, 0 as soon as the child started. A failed start gives its Win32 error
// (2 not found, 5 access denied, 193 not a program, 267 bad working folder, 1155 no opener for a
// URL, 1223 this process is being stopped: nothing starts after a stop signal), which a caller
// cannot tell from an exit code of the same number. A child that is not waited for may outlive
// this process (the store of the hand-over, the browser of a web link): its standard streams
// are the null device, so it never keeps this process's output open (`installer | cat` ends
// with the installer); it is still reaped when it ends (no zombie) and is never killed.
// With `part_of_caller`, for a helper whose work is part of the caller's (a setup program):
//  - its standard streams are the null device, so nothing it leaves running keeps this
//    process's output open after this process ended;
//  - it leads a process group of its own, killed with everything in it when this process is
//    stopped (SIGTERM, SIGINT, SIGHUP, SIGQUIT) while the call waits for the helper;
//  - the helper itself is killed when the calling thread or this process ends in any other way
//    (SIGKILL, a crash); what it started then lives on.
// A helper that ends by itself may leave what it started running.
// `failure`, when given, receives why a start failed in the system's words ("Argument list too
// long", "No such file or directory"), and is emptied otherwise. Arguments longer than the
// system takes fail the start with 206 (ERROR_FILENAME_EXCED_RANGE), as an over-long Windows
// command line does.
uint32_t ShellExecuteAndWait(std::wstring_view program, std::wstring_view parameters, bool wait,
                             std::wstring_view working_folder, bool part_of_caller = false,
                             std::string* failure = nullptr);

}  // namespace utils
