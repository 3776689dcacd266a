// The registry: Win32 registry calls over one SQLite file, $MIROLAN_ROOT/registry/registry.db
// (created with its folder on first use). Names, constants, parameter order and result codes
// are those of the Win32 functions, so code written from the Windows documentation reads the
// same; parameters that only carry Windows security data or key classes are left out.
//
// Model
// - Hives: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_USERS are separate trees.
//   HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Only the 64-bit view exists:
//   KEY_WOW64_64KEY and KEY_WOW64_32KEY are accepted and both land there.
// - Key and value names are case-insensitive and case-preserving. Two names are equal when
//   their code points, each mapped with towupper_l under the C.UTF-8 locale (simple upper-case
//   mapping, as the Windows registry compares names), are equal. A key keeps the spelling it
//   was created with; a value keeps the spelling of its first write.
// - Subkey paths are key names separated by "\". A path may end with one "\"; a path that
//   starts with "\" or holds an empty name ("a\\b") gives ERROR_BAD_PATHNAME. An empty path
//   means the key of the handle itself. Key names are at most 255 characters.
// - Values are raw typed bytes: the store keeps exactly the bytes and type the writer gave
//   (REG_SZ is UTF-16LE with whatever terminator the writer included), whatever the type.
//   The default value has the empty name (a null name means the same).
// - Enumeration order: subkeys by their folded names (stable, independent of creation
//   order); values in the order they were first written (overwriting keeps the place).
//
// Handles
// - A handle names a key by identity, not by path: when the key is deleted (through any
//   handle, by any process), further calls on the handle fail with ERROR_KEY_DELETED, also
//   when a key of the same path is created again. A handle is tied to the store of the machine
//   root that was current when it was opened; predefined handles follow MIROLAN_ROOT on every
//   call. Closing a handle twice, or an unknown one, gives ERROR_INVALID_HANDLE; closing a
//   predefined handle succeeds and does nothing.
// - Access is checked as Windows does on the handle given: KEY_QUERY_VALUE for reading and
//   enumerating values and RegQueryInfoKeyW, KEY_SET_VALUE for setting and deleting values,
//   KEY_CREATE_SUB_KEY for RegCreateKeyExW, KEY_ENUMERATE_SUB_KEYS for RegEnumKeyExW.
//
// Write denial (the stand-in for access control lists, since tests run as root): a list of
// denied key paths, kept in the store so it holds for every process. A write (set or delete
// a value, create or delete a key) at or below a denied path fails with ERROR_ACCESS_DENIED;
// reads and opening existing keys still work.
//
// Concurrency: every call is thread-safe and runs as one SQLite transaction (WAL journal,
// writers take the write lock at the start), so several processes may read and write one store
// at once without losing writes. A call waits for locks another process holds at most 10 s in
// all (MIROLAN_REGISTRY_LOCK_WAIT_MS, in milliseconds, changes the bound; read on every call),
// then fails with ERROR_BUSY and changes nothing; reads are not held up by a writer. A
// shut-down that must end within a bound limits the waits of all calls at once
// (RegLimitLockWaits). A forked child that does not exec opens a connection of its own on its
// first call; it may call only when no other thread of the parent was inside a registry call at
// the fork.
//
// Failures: Win32 codes as Windows gives them; a store that cannot be opened gives
// ERROR_CANTOPEN, or ERROR_ACCESS_DENIED when the system refused us the store file or a folder
// on its way (one we may not enter, or may not write to make the store), a damaged one
// ERROR_REGISTRY_CORRUPT, a lock not obtained within the bound ERROR_BUSY, a write that found no
// room on the disk (SQLite's "full", or the system's ENOSPC or EDQUOT) ERROR_DISK_FULL, any
// other store failure ERROR_REGISTRY_IO_FAILED. A link, a FIFO, a folder or a file of two names
// at the store or at one of its side files ("-journal", "-wal", "-shm") is refused before it is
// opened (ERROR_CANTOPEN; no call waits on such a file), and named once per process on standard
// error ("registry: FILE refused (CAUSE)"). A row no call writes (a listed name that does not
// open its key or value, a type that is no 32-bit number) is ERROR_REGISTRY_CORRUPT for the
// call that meets it. Nothing else is logged: the caller logs what it could not write.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/base/win32_error.h"

namespace platform {

using LSTATUS = long;
using DWORD = uint32_t;
using BYTE = uint8_t;
using REGSAM = uint32_t;

struct HKEY__;
using HKEY = HKEY__*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t{0x80000003});

// A subkey path that starts with "\" or holds an empty name.
inline constexpr uint32_t ERROR_BAD_PATHNAME = 161;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM STANDARD_RIGHTS_READ = 0x00020000;
inline constexpr REGSAM STANDARD_RIGHTS_WRITE = 0x00020000;
inline constexpr REGSAM STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr REGSAM KEY_READ =
    STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | KEY_QUERY_VALUE |
                                         KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                         KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK;

// RegCreateKeyExW options (every key is kept on disk; the volatile option is accepted).
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;

// RegCreateKeyExW dispositions.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Opens an existing key. `sub_key` null or empty opens a new handle to `key` itself.
// ERROR_FILE_NOT_FOUND when a key of the path is missing.
LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* sub_key, DWORD options, REGSAM desired,
                      HKEY* result);

// Opens the key, creating it and every missing key above it. `disposition` (may be null)
// tells whether the last key was created or existed.
LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* sub_key, DWORD reserved, DWORD options,
                        REGSAM desired, HKEY* result, DWORD* disposition);

// Reads a value. `type` (may be null) receives its type. With `data` null and `size` given,
// only the size in bytes is returned. When `*size` is smaller than the value, the result is
// ERROR_MORE_DATA and `*size` is the size needed. `data` without `size` is
// ERROR_INVALID_PARAMETER. A missing value is ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY key, const wchar_t* value_name, DWORD* reserved, DWORD* type,
                         BYTE* data, DWORD* size);

// Writes `size` bytes of `data` as the value's bytes, with `type`, exactly as given.
LSTATUS RegSetValueExW(HKEY key, const wchar_t* value_name, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD size);

// Deletes a key with its values. ERROR_ACCESS_DENIED while it has subkeys and for a hive;
// ERROR_FILE_NOT_FOUND when it does not exist.
LSTATUS RegDeleteKeyW(HKEY key, const wchar_t* sub_key);

// Deletes the key `sub_key` below `key` and everything below it, in one transaction; with
// `sub_key` null, only the values and subkeys of `key` are deleted. When any key of the tree
// is denied, nothing is deleted and the result is ERROR_ACCESS_DENIED.
LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* sub_key);

LSTATUS RegDeleteValueW(HKEY key, const wchar_t* value_name);

// The name of subkey number `index`. `*name_chars` gives the buffer size in characters
// including the terminating zero and receives the name's length without it; a name that does
// not fit gives ERROR_MORE_DATA. ERROR_NO_MORE_ITEMS past the last subkey.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* name_chars, DWORD* reserved);

// Value number `index`: name as in RegEnumKeyExW, type and data as in RegQueryValueExW (any of
// `type`, `data`, `size` may be null). ERROR_NO_MORE_ITEMS past the last value.
LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* value_name, DWORD* value_name_chars,
                      DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

// Counts and maxima of a key: subkeys, longest subkey name (characters), values, longest
// value name (characters), largest value (bytes). Every pointer may be null.
LSTATUS RegQueryInfoKeyW(HKEY key, DWORD* sub_keys, DWORD* max_sub_key_len, DWORD* values,
                         DWORD* max_value_name_len, DWORD* max_value_len);

LSTATUS RegCloseKey(HKEY key);

// Turns the write denial of the key path `sub_key` below `root` (a predefined key or an open
// handle) on or off. The path need not exist. `sub_key` null or empty means `root` itself, so
// a whole hive can be denied. Turning off removes exactly that path's entry.
LSTATUS RegDenyWrites(HKEY root, const wchar_t* sub_key, bool deny);

// No Win32 counterpart. From this call on, the waits of all of this process's calls for locks
// other processes hold, calls under way included, share `budget` in all: once it is spent, a
// call that meets such a lock fails at once with ERROR_BUSY (one that meets none still
// succeeds). A later call can only shorten what is left. Any thread.
void RegLimitLockWaits(std::chrono::milliseconds budget);

// Whether a call of this process gave up waiting for another process's lock (failed with
// ERROR_BUSY), so that a caller can say why a change was not made. Any thread.
bool RegGaveUpOnLock();

}  // namespace platform
