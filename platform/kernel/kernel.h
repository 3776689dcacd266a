// Named kernel objects: mutexes, semaphores, events, pagefile-backed file mappings and waits,
// with the Win32 names, result values and last-error codes.
//
// Objects
// - Every object is reached through a HANDLE. Handles are process-local numbers (never valid in
//   another process, never inherited by child programs); CloseHandle drops one. Any number of
//   handles, in any process, may refer to one object.
// - ScopedHandle and ScopedView (platform/kernel/scoped_handle.h) own a handle or a view and
//   close or unmap it exactly once.
// - An empty name makes an unnamed object, private to this process (it can be shared between
//   threads through its handle only). A named object is shared machine-wide by name.
// - Names: "Global\<n>" is the machine-wide namespace, "Local\<n>" the desktop user's session;
//   a name without prefix is in the session namespace. <n> may not contain a backslash
//   (ERROR_PATH_NOT_FOUND) and may not be empty (ERROR_INVALID_NAME). Names are case-sensitive.
//   Mutexes, semaphores, events and file mappings share one namespace: creating or opening an
//   object under a name that another type holds fails with ERROR_INVALID_HANDLE.
// - The "machine" is the machine root (platform::MachineRoot()): processes with different roots
//   never see each other's objects.
//
// Lifetime
// - A named object exists while at least one live process holds a handle to it (or a view, for
//   a file mapping). The kernel drops a process's hold when the process ends in any way, SIGKILL
//   included, so a crashed holder never leaves an object behind: once the last holder is gone,
//   Open* fails with ERROR_FILE_NOT_FOUND and the next Create* makes a new, zero-filled object
//   (GetLastError() is 0, not ERROR_ALREADY_EXISTS).
// - Create* of a name that exists opens that object, ignores the creation arguments (initial
//   owner, counts, size) and sets ERROR_ALREADY_EXISTS. Any number of processes may create the
//   same name at once: they all get the one object and all but one see ERROR_ALREADY_EXISTS.
// - A holder is an open file description: a child that was fork()ed without exec shares its
//   parent's hold. Programs started with exec do not (descriptors are close-on-exec).
//
// Security
// - Named objects belong to the desktop user with mode 0600: the elevated installer (root) and
//   the user's own programs share them; no other user can open them (ERROR_ACCESS_DENIED).
// - The desktop user: the effective user when not root; when root, SUDO_UID/SUDO_GID, else
//   PKEXEC_UID, else the audit login uid of the process (/proc/self/loginuid), else root itself.
//   Objects a root process creates are handed to that user. The session ("Local") namespace is
//   that user's, so "Local\X" of an installer run through sudo is the same object as the user's.
// - An object found under a name but owned by another user (other than root), or readable or
//   writable by group or others, is refused with ERROR_ACCESS_DENIED, so a planted object can
//   never stand in for ours. It is refused before anything waits on its file: locks its owner
//   holds on it cannot hold up a Create* or Open*.
// - Create*, Open* and the last close wait for another process's create, open or close of the
//   same name at most 2 s (a stopped holder): then Create*/Open* fail with ERROR_TIMEOUT and a
//   close leaves the name for the next process to clear. Threads of this process that use
//   other names never wait for them.
//
// Mutexes
// - Recursive: the owning thread may wait again and must release once per successful wait.
//   ReleaseMutex by a thread that does not own it fails with ERROR_NOT_OWNER.
// - When the owning thread ends (or its process dies) without releasing, the mutex is abandoned:
//   the next wait returns WAIT_ABANDONED and the waiter owns it.
// - Closing the last handle of a mutex that a thread of this process still owns keeps the object
//   until that thread releases it through another handle, or until the process ends.
//
// Threads
// - Every function may be called from any thread. The last error is per thread (GetLastError).
// - A handle may be closed while another thread waits on it: the wait goes on against the object.
//
// Failure
// - Functions returning HANDLE return nullptr on failure; BOOL-like functions return false;
//   both set the last error. WaitForSingleObject returns WAIT_FAILED and sets the last error.
// - Narrow ("A") names are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

using HANDLE = void*;

inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

inline constexpr uint32_t WAIT_OBJECT_0 = 0x00000000;
inline constexpr uint32_t WAIT_ABANDONED = 0x00000080;
inline constexpr uint32_t WAIT_TIMEOUT = 0x00000102;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;

inline constexpr uint32_t FILE_MAP_WRITE = 0x0002;
inline constexpr uint32_t FILE_MAP_READ = 0x0004;
inline constexpr uint32_t FILE_MAP_ALL_ACCESS = 0x000F001F;

// Offsets of views must be multiples of this, as on Windows.
inline constexpr uint64_t kAllocationGranularity = 65536;

// The calling thread's last error (Win32 numbers, platform/base/win32_error.h).
uint32_t GetLastError();
void SetLastError(uint32_t error);

// The calling process and thread (the kernel's pid and tid).
uint32_t GetCurrentProcessId();
uint32_t GetCurrentThreadId();
// Gives the processor to another ready thread, if any. True (the scheduler does not say whether
// another thread ran).
bool SwitchToThread();
// The processor's spin-wait hint (pause on x86), for busy loops that wait on another core.
inline void YieldProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Drops one handle. False with ERROR_INVALID_HANDLE for an unknown or already closed handle.
bool CloseHandle(HANDLE handle);

// Waits until the object is signalled or `milliseconds` passed (INFINITE: no limit; 0: test
// only). Mutex: owned by the caller afterwards (WAIT_OBJECT_0 or WAIT_ABANDONED). Semaphore:
// count decremented. Auto-reset event: reset again. Time-outs run on the monotonic clock.
// A file mapping or an unknown handle gives WAIT_FAILED with ERROR_INVALID_HANDLE.
uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds);

// Releases `to_signal` (mutex: ReleaseMutex; semaphore: one post; event: SetEvent), then waits
// on `to_wait_on`. Like Windows, the two steps are not one atomic operation. WAIT_FAILED when
// the signal step fails (its last error is kept). `alertable` is accepted and ignored.
uint32_t SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait_on, uint32_t milliseconds,
                             bool alertable = false);

// Mutex. `initial_owner` makes the caller the owner when the mutex is created by this call.
HANDLE CreateMutexW(bool initial_owner, std::wstring_view name);
HANDLE CreateMutexA(bool initial_owner, std::string_view name);
HANDLE OpenMutexW(std::wstring_view name);
HANDLE OpenMutexA(std::string_view name);
bool ReleaseMutex(HANDLE mutex);

// Semaphore: 0 <= initial <= maximum, maximum > 0 (else ERROR_INVALID_PARAMETER).
HANDLE CreateSemaphoreW(int32_t initial_count, int32_t maximum_count, std::wstring_view name);
HANDLE OpenSemaphoreW(std::wstring_view name);
// Adds `release_count` (> 0). Past the maximum nothing changes: false with ERROR_TOO_MANY_POSTS.
// `previous_count`, when given, receives the count before the call.
// A shared count found outside 0..maximum (damage by a stray write) is reported once on the
// standard error stream; a wait takes nothing from it and still keeps to its time-out, a post
// fails with ERROR_INVALID_DATA.
bool ReleaseSemaphore(HANDLE semaphore, int32_t release_count, int32_t* previous_count = nullptr);

// Event. A manual-reset event stays signalled until ResetEvent and releases every waiter; an
// auto-reset event releases one waiter and resets itself.
HANDLE CreateEventW(bool manual_reset, bool initial_state, std::wstring_view name);
HANDLE OpenEventW(std::wstring_view name);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

// Pagefile-backed file mapping of `size` bytes (> 0, else ERROR_INVALID_PARAMETER), zero-filled
// when created. Memory is reserved at creation, so a mapping that does not fit fails here
// (ERROR_NOT_ENOUGH_MEMORY) rather than on first touch. An existing object keeps its own size.
HANDLE CreateFileMappingW(uint64_t size, std::wstring_view name);
HANDLE OpenFileMappingW(std::wstring_view name);

// Maps `bytes` (0: to the end) from `offset` (a multiple of kAllocationGranularity). FILE_MAP_READ
// alone maps read-only. The view keeps the object alive after its handle is closed; it stays
// until UnmapViewOfFile with its base address. Returns nullptr on failure (ERROR_INVALID_HANDLE
// for a handle that is not a file mapping, ERROR_INVALID_PARAMETER for a range past the end).
void* MapViewOfFile(HANDLE mapping, uint32_t desired_access = FILE_MAP_ALL_ACCESS,
                    uint64_t offset = 0, size_t bytes = 0);
bool UnmapViewOfFile(const void* base_address);

// What VirtualQuery tells about a view of a file mapping: its base and its size rounded up to
// whole pages. Other addresses: 0 with ERROR_INVALID_PARAMETER.
struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress = nullptr;
  void* AllocationBase = nullptr;
  size_t RegionSize = 0;
};
size_t VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, size_t info_size);

}  // namespace platform
