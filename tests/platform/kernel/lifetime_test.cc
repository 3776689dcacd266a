// Object lifetime across processes, the namespaces, type clashes, creation races and who may
// open an object.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/holders.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/root_objects.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/machine/desktop_user.h"
#include "tests/support/test_util/other_user.h"

namespace {

using namespace platform;
using kernel_test::Child;

class Lifetime : public kernel_test::KernelTest {};
class Names : public kernel_test::KernelTest {};
class Access : public kernel_test::KernelTest {};

TEST_F(Lifetime, ObjectGoesAwayWithItsLastHandle) {
  HANDLE a = CreateMutexW(false, L"Global\\Short");
  HANDLE b = OpenMutexW(L"Global\\Short");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(std::filesystem::exists(ShmPath(L"Global\\Short")));
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(std::filesystem::exists(ShmPath(L"Global\\Short")));
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_FALSE(CloseHandle(b));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(std::filesystem::exists(ShmPath(L"Global\\Short")));
  EXPECT_EQ(OpenMutexW(L"Global\\Short"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Lifetime, ObjectsLiveWhileAnyProcessHoldsThem) {
  Child holder;
  ASSERT_EQ(holder.Call("create_sem 1 5 Global\\Held").value, 0);
  {
    Child other;
    EXPECT_EQ(other.Call("open_sem Global\\Held").value, 0);
    other.Send("exit 0");
    EXPECT_EQ(other.Finish(), 0);
  }
  HANDLE opened = OpenSemaphoreW(L"Global\\Held");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);  // the count the holder made
  CloseHandle(opened);
  EXPECT_EQ(holder.Finish(), 0);  // a normal exit with the handle still open
  EXPECT_FALSE(std::filesystem::exists(ShmPath(L"Global\\Held")));
  EXPECT_EQ(OpenSemaphoreW(L"Global\\Held"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Lifetime, AfterEveryHolderWasKilledTheNextCreateStartsAfreshAndZeroed) {
  Child holder;
  ASSERT_EQ(holder.Call("create_map 8192 Local\\Crashed").value, 0);
  ASSERT_EQ(holder.Call("write 0 0 leftover").value, 1);
  ASSERT_EQ(holder.Call("create_mutex 1 Global\\MirolanInstaller.exe").value, 1);
  holder.Kill();

  // The single-instance check of the next start: not found, then created.
  EXPECT_EQ(OpenMutexA("Global\\MirolanInstaller.exe"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  const ScopedHandle mutex(CreateMutexA(true, "Global\\MirolanInstaller.exe"));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);  // owned, not abandoned

  const ScopedHandle mapping(CreateFileMappingW(4096, L"Local\\Crashed"));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const ScopedView view(MapViewOfFile(mapping.get()));
  ASSERT_TRUE(view);
  const auto* bytes = static_cast<const char*>(view.get());
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// Whether another process holds an object: yes while a child holds it (a view of it counts),
// no once the child ended, killed or not; never for an unnamed object.
TEST_F(Lifetime, HeldByAnotherProcessWhileAChildHoldsIt) {
  const ScopedHandle mapping(CreateFileMappingW(4096, L"Global\\Pooled"));
  ASSERT_TRUE(mapping);
  EXPECT_FALSE(HeldByAnotherProcess(mapping.get()));
  for (const bool kill : {false, true}) {
    Child holder;
    ASSERT_EQ(holder.Call("create_map 4096 Global\\Pooled").value, 0);
    EXPECT_TRUE(HeldByAnotherProcess(mapping.get())) << kill;
    if (kill) {
      holder.Kill();
    } else {
      holder.Send("exit 0");
      EXPECT_EQ(holder.Finish(), 0);
    }
    EXPECT_FALSE(HeldByAnotherProcess(mapping.get())) << kill;
  }
  const ScopedHandle unnamed(CreateFileMappingW(4096, L""));
  EXPECT_FALSE(HeldByAnotherProcess(unnamed.get()));
  EXPECT_FALSE(HeldByAnotherProcess(nullptr));
}

// An object its last holder keeps stays after that holder ended, contents and all: the next
// create or open takes it over as it is (once; then it goes with its holders again), and until
// then it is an unheld object of the root, which RemoveUnheldObjects removes.
TEST_F(Lifetime, KeptObjectStaysForTheNextHolder) {
  for (const bool open : {false, true}) {
    {
      Child holder;
      ASSERT_EQ(holder.Call("create_map 4096 Global\\Kept").value, 0);
      ASSERT_EQ(holder.Call("write 0 0 message").value, 1);
      ASSERT_EQ(holder.Call("keep 0").value, 1);
      holder.Send("exit 0");
      ASSERT_EQ(holder.Finish(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(ShmPath(L"Global\\Kept"))) << open;
    const ScopedHandle mapping(open ? OpenFileMappingW(L"Global\\Kept")
                                    : CreateFileMappingW(4096, L"Global\\Kept"));
    ASSERT_TRUE(mapping) << open;
    if (!open) {
      EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    const ScopedView view(MapViewOfFile(mapping.get()));
    ASSERT_TRUE(view);
    EXPECT_EQ(std::string(static_cast<const char*>(view.get()), 7), "message") << open;
  }
  EXPECT_FALSE(std::filesystem::exists(ShmPath(L"Global\\Kept")));  // went with its holder

  Child holder;
  ASSERT_EQ(holder.Call("create_map 4096 Global\\Kept").value, 0);
  ASSERT_EQ(holder.Call("keep 0").value, 1);
  holder.Send("exit 0");
  ASSERT_EQ(holder.Finish(), 0);
  EXPECT_EQ(RemoveUnheldObjects(root_), 1u);
  EXPECT_FALSE(std::filesystem::exists(ShmPath(L"Global\\Kept")));
}

// A killed holder lets go by the time it is reaped, also while other threads read its /proc
// files (as a look for a running program does): those hold its address space, and with it its
// mappings, a moment past the reap. The next start's single-instance check must find no holder.
TEST_F(Lifetime, KilledHolderLetsGoWhenReapedAlsoWhileItsProcFilesAreRead) {
  std::atomic<pid_t> watched{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      char buffer[4096];
      while (!stop) {
        const std::string path = "/proc/" + std::to_string(watched.load()) + "/cmdline";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)!read(fd, buffer, sizeof buffer);
        close(fd);
      }
    });
  }
  int held_after_reap = 0;
  for (int round = 0; round < 150; ++round) {
    Child holder;
    if (holder.Call("create_mutex 1 Global\\MirolanInstaller.exe").value < 0) {
      ADD_FAILURE() << "the holder made no mutex";
      break;
    }
    watched = holder.pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    holder.Kill();
    const ScopedHandle left(OpenMutexA("Global\\MirolanInstaller.exe"));
    if (left) ++held_after_reap;
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(held_after_reap, 0) << "rounds of 150 in which the dead holder still held it";
}

TEST_F(Lifetime, ExitWithoutCleanUpLeavesNoObjectBehind) {
  Child holder;
  ASSERT_EQ(holder.Call("create_event 1 1 Global\\Dirty").value, 0);
  holder.Send("quick_exit");
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_EQ(OpenEventW(L"Global\\Dirty"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(ShmPath(L"Global\\Dirty")));  // the stale file was reaped
}

// A killed holder leaves its object's file behind, which only the next user of the name would
// clear. Whoever is done with a root clears them from outside: the root's unheld files and
// files of creators that died go; objects still held (by another process or by this one),
// another user's file and other roots' objects stay.
TEST_F(Lifetime, UnheldObjectsOfARootAreRemovedFromOutside) {
  const std::filesystem::path other = root_ / "other";
  Child killed;
  ASSERT_EQ(killed.Call("create_map 8192 Local\\Left").value, 0);
  ASSERT_EQ(killed.Call("create_mutex 1 Global\\LeftOwned").value, 1);
  Child other_killed({}, {"MIROLAN_ROOT=" + other.string()});
  ASSERT_EQ(other_killed.Call("create_mutex 0 Global\\Left").value, 0);
  Child alive;
  ASSERT_EQ(alive.Call("create_event 1 0 Global\\Held").value, 0);
  const ScopedHandle here(CreateSemaphoreW(0, 1, L"Global\\HeldHere"));
  ASSERT_TRUE(here);
  const pid_t dead = killed.pid();
  killed.Kill();
  other_killed.Kill();
  // What creators leave between making a file and publishing it under the object's name.
  const std::string unpublished = ShmPath(L"Global\\Half").string() + ".new-";
  for (const pid_t creator : {dead, getpid()}) {
    const std::string path = unpublished + std::to_string(creator) + "-0";
    ASSERT_GE(close(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)), 0) << path;
  }
  const bool foreign_owner =
      !test_support::CannotGiveFilesAway() && CurrentDesktopUser().uid != 65534u;
  if (foreign_owner) {
    const int fd = open(ShmPath(L"Global\\Planted").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    close(fd);
  }
  ASSERT_EQ(ObjectFilesOfRoot(root_).size(), foreign_owner ? 7u : 6u);

  EXPECT_EQ(RemoveUnheldObjects(root_), 3u);
  for (const wchar_t* gone : {L"Local\\Left", L"Global\\LeftOwned"})
    EXPECT_FALSE(std::filesystem::exists(ShmPath(gone))) << WideToUtf8(gone);
  EXPECT_FALSE(std::filesystem::exists(unpublished + std::to_string(dead) + "-0"));
  const std::vector<std::string> kept = ObjectFilesOfRoot(root_);
  for (const std::filesystem::path& path :
       {ShmPath(L"Global\\Held"), ShmPath(L"Global\\HeldHere"),
        std::filesystem::path(unpublished + std::to_string(getpid()) + "-0")}) {
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  EXPECT_EQ(kept.size(), foreign_owner ? 4u : 3u);
  EXPECT_EQ(alive.Call("set_event 0").value, 1);  // the held object still works
  EXPECT_EQ(ObjectFilesOfRoot(other).size(), 1u);

  std::filesystem::remove(unpublished + std::to_string(getpid()) + "-0");
  if (foreign_owner) std::filesystem::remove(ShmPath(L"Global\\Planted"));
  EXPECT_EQ(RemoveUnheldObjects(other), 1u);
  EXPECT_TRUE(ObjectFilesOfRoot(other).empty());
}

TEST_F(Lifetime, ManyProcessesCreatingOneMutexGetOneCreation) {
  constexpr int kChildren = 12;
  constexpr int kRounds = 5;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kChildren; ++i) children.push_back(std::make_unique<Child>());
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "Global\\Race" + std::to_string(round);
    for (auto& child : children) child->Send("create_mutex 1 " + name);
    int created = 0, existed = 0;
    for (auto& child : children) {
      auto reply = child->Receive();
      ASSERT_GE(reply.value, 0);
      if (reply.error == ERROR_SUCCESS) ++created;
      if (reply.error == ERROR_ALREADY_EXISTS) ++existed;
    }
    EXPECT_EQ(created, 1) << name;
    EXPECT_EQ(existed, kChildren - 1) << name;
  }
}

TEST_F(Lifetime, RacingCreatesAndClosesNeverSplitAnObject) {
  // Threads open and close one name while a holder keeps it: every create must find the holder's
  // object (with its count), never a fresh one.
  const ScopedHandle holder(CreateSemaphoreW(7, 7, L"Global\\Churn"));
  ASSERT_TRUE(holder);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 300; ++i) {
        HANDLE h = CreateSemaphoreW(0, 1, L"Global\\Churn");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        CloseHandle(h);
      }
    });
  }
  Child child;
  for (int i = 0; i < 100; ++i) {
    auto reply = child.Call("create_sem 0 1 Global\\Churn");
    ASSERT_EQ(reply.error, ERROR_ALREADY_EXISTS);
    child.Call("close " + std::to_string(reply.value));
  }
  for (auto& t : threads) t.join();
  int32_t previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(holder.get(), 1, &previous));  // still the full count of 7
}

TEST_F(Names, PrefixesPickTheNamespace) {
  HANDLE local = CreateMutexW(false, L"Local\\Spot");
  HANDLE plain = CreateMutexW(false, L"Spot");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // no prefix is the session namespace
  HANDLE global = CreateMutexW(false, L"Global\\Spot");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE other_case = CreateMutexW(false, L"Global\\spot");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // names are case-sensitive
  for (HANDLE h : {local, plain, global, other_case}) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Names, DifferentMachineRootsDoNotMeet) {
  const ScopedHandle here(CreateMutexW(false, L"Global\\Rooted"));
  ASSERT_TRUE(here);
  const std::string other = root_.string() + "/other";
  Child child({}, {"MIROLAN_ROOT=" + other});
  EXPECT_EQ(child.Call("open_mutex Global\\Rooted").error, ERROR_FILE_NOT_FOUND);
}

TEST_F(Names, MalformedNamesAreRefused) {
  struct Case {
    std::wstring name;
    uint32_t error;
  };
  const Case cases[] = {
      {L"Global\\a\\b", ERROR_PATH_NOT_FOUND}, {L"Local\\x\\", ERROR_PATH_NOT_FOUND},
      {L"a\\b", ERROR_PATH_NOT_FOUND},         {L"Global\\", ERROR_INVALID_NAME},
      {L"Local\\", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(false, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(OpenSemaphoreW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(Names, UnnamedObjectsAreAlwaysNew) {
  HANDLE a = CreateMutexW(false, L"");
  HANDLE b = CreateMutexW(false, L"");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(b));
  }).join();
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_EQ(OpenMutexW(L""), nullptr);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(Names, OneNameHoldsOneTypeOfObject) {
  const ScopedHandle sem(CreateSemaphoreW(0, 1, L"Global\\Typed"));
  ASSERT_TRUE(sem);
  Child child;
  struct Case {
    std::string command;
  };
  for (const char* command : {"create_mutex 0 Global\\Typed", "open_mutex Global\\Typed",
                              "create_event 0 0 Global\\Typed", "create_map 64 Global\\Typed",
                              "open_map Global\\Typed"}) {
    auto reply = child.Call(command);
    EXPECT_EQ(reply.value, -1) << command;
    EXPECT_EQ(reply.error, ERROR_INVALID_HANDLE) << command;
  }
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(false, L"Global\\Typed"), nullptr);  // held in this process
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenFileMappingW(L"Global\\Typed"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(child.Call("open_sem Global\\Typed").value, 0);
}

TEST_F(Names, InvalidHandlesFailEveryCall) {
  HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t(0x7777));
  for (HANDLE h : {HANDLE(nullptr), bogus}) {
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_FALSE(ReleaseSemaphore(h, 1));
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(MapViewOfFile(h), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
  }
  const ScopedHandle mutex(CreateMutexW(false, L""));
  EXPECT_FALSE(ReleaseSemaphore(mutex.get(), 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(mutex.get()));
}

TEST_F(Names, LastErrorIsPerThread) {
  SetLastError(1234);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(5);
  }).join();
  EXPECT_EQ(GetLastError(), 1234u);
}

// ---- who may open ----

constexpr const char* kNobody = "65534";
static_assert(test_support::kOtherUser == 65534);

std::vector<std::string> AsNobody() { return test_support::AsAnotherUser(); }

TEST_F(Access, ObjectsBelongToTheDesktopUserWithMode0600) {
  if (const auto why = test_support::CannotRunAsAnotherUser()) GTEST_SKIP() << *why;
  const auto program = ChildProgramForEveryone();
  if (program.empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  setenv("SUDO_UID", kNobody, 1);
  setenv("SUDO_GID", kNobody, 1);
  const ScopedHandle global(CreateMutexW(false, L"Global\\Shared"));
  const ScopedHandle local(CreateFileMappingW(64, L"Local\\Store"));
  ASSERT_TRUE(global);
  ASSERT_TRUE(local);
  for (const wchar_t* name : {L"Global\\Shared", L"Local\\Store"}) {
    struct stat st {};
    ASSERT_EQ(stat(ShmPath(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  const ScopedView view(MapViewOfFile(local.get()));
  std::strcpy(static_cast<char*>(view.get()), "from root");

  // The user's own programs (no sudo variables) meet the same objects, Local ones included.
  Child user(AsNobody(), {"SUDO_UID=", "SUDO_GID="}, program);
  EXPECT_EQ(user.Call("open_mutex Global\\Shared").value, 0);
  EXPECT_EQ(user.Call("open_map Local\\Store").value, 1);
  EXPECT_EQ(user.Call("read 1 0 4").text, "66726f6d");
  EXPECT_EQ(user.Call("wait 0 0").value, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(global.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(user.Call("release_mutex 0").value, 1);

  // And objects that the user creates can be opened by the elevated process.
  EXPECT_EQ(user.Call("create_sem 1 1 Global\\UserMade").value, 2);
  EXPECT_TRUE(ScopedHandle(OpenSemaphoreW(L"Global\\UserMade")));
}

TEST_F(Access, OtherUsersCannotOpenTheObjects) {
  if (const auto why = test_support::CannotRunAsAnotherUser()) GTEST_SKIP() << *why;
  const auto program = ChildProgramForEveryone();
  if (program.empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  unsetenv("SUDO_UID");
  unsetenv("PKEXEC_UID");
  const ScopedHandle global(CreateMutexW(false, L"Global\\Private"));
  ASSERT_TRUE(global);
  struct stat st {};
  ASSERT_EQ(stat(ShmPath(L"Global\\Private").c_str(), &st), 0);
  if (st.st_uid == 65534u) GTEST_SKIP() << "this session's desktop user is nobody";
  Child stranger(AsNobody(), {}, program);
  auto reply = stranger.Call("open_mutex Global\\Private");
  EXPECT_EQ(reply.value, -1);
  EXPECT_EQ(reply.error, ERROR_ACCESS_DENIED);
  reply = stranger.Call("create_mutex 0 Global\\Private");
  EXPECT_EQ(reply.error, ERROR_ACCESS_DENIED);
}

TEST_F(Access, APlantedObjectIsRefused) {
  struct Case {
    uid_t owner;
    mode_t mode;
  };
  int n = 0;
  // A file of this user with a mode that lets others in, and files of another user when this
  // user may give files away.
  const std::optional<std::string> no_other_owner = test_support::CannotGiveFilesAway();
  std::vector<Case> cases = {Case{::geteuid(), 0666}};
  if (!no_other_owner) cases.insert(cases.end(), {Case{65534, 0600}, Case{65534, 0644}});
  for (Case c : cases) {
    const std::wstring name = L"Global\\Planted" + std::to_wstring(n++);
    const auto path = ShmPath(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    if (c.owner != ::geteuid()) {
      ASSERT_EQ(fchown(fd, c.owner, c.owner), 0);
    }
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(true, name), nullptr) << c.owner << " " << c.mode;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenMutexW(name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::exists(path));  // left alone
    std::filesystem::remove(path);
  }
  if (no_other_owner) GTEST_SKIP() << "another user's files: " << *no_other_owner;
}


// Another user's file at an object's name, mode 0666, its first byte locked for as long as its
// owner lives (as a squatter would leave it): every create and open of the name is refused at
// once, none waits for that lock, and the file is left alone.
TEST_F(Access, AnotherUsersLockedFileIsRefusedWithoutWaitingForItsLock) {
  if (const auto why = test_support::CannotRunAsAnotherUser()) GTEST_SKIP() << *why;
  const auto program = ChildProgramForEveryone();
  if (program.empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  if (CurrentDesktopUser().uid == 65534u) GTEST_SKIP() << "this session's desktop user is nobody";
  using Call = HANDLE (*)(const std::wstring&);
  struct Case {
    const wchar_t* name;
    Call create;
    Call open;
  };
  const Case cases[] = {
      {L"Global\\SquatMutex", [](const std::wstring& n) { return CreateMutexW(true, n); },
       [](const std::wstring& n) { return OpenMutexW(n); }},
      {L"SquatSemaphore", [](const std::wstring& n) { return CreateSemaphoreW(0, 1, n); },
       [](const std::wstring& n) { return OpenSemaphoreW(n); }},
      {L"Local\\SquatEvent", [](const std::wstring& n) { return CreateEventW(false, false, n); },
       [](const std::wstring& n) { return OpenEventW(n); }},
      {L"Global\\SquatMapping", [](const std::wstring& n) { return CreateFileMappingW(4096, n); },
       [](const std::wstring& n) { return OpenFileMappingW(n); }},
  };
  Child squatter(AsNobody(), {}, program);
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    const auto path = ShmPath(c.name);
    ASSERT_EQ(squatter.Call("plant " + path.string()).value, 1) << path;
    auto refused = std::async(std::launch::async, [&c] {
      std::vector<uint32_t> errors;
      for (Call call : {c.create, c.open}) {
        SetLastError(0);
        const ScopedHandle handle(call(c.name));
        errors.push_back(handle ? 0 : GetLastError());
      }
      return errors;
    });
    if (refused.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      squatter.Kill();  // lets the calls end, so the test can
      FAIL() << "waited for the squatter's lock";
    }
    EXPECT_EQ(refused.get(), (std::vector<uint32_t>{ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    unlink(path.c_str());
  }
}

// A process of the user stopped half-way through a create keeps its name locked: an open of
// that name gives up after a bound with ERROR_TIMEOUT, and meanwhile other names of this
// process are made and opened as usual.
TEST_F(Access, AStalledCreateHoldsUpOnlyItsOwnNameAndOnlyForABound) {
  Child stalled;
  ASSERT_EQ(stalled.Call("create_mutex 0 Global\\Stalled").value, 0);
  ASSERT_EQ(stalled.Call("hold " + ShmPath(L"Global\\Stalled").string()).value, 1);
  auto blocked = std::async(std::launch::async, [] {
    SetLastError(0);
    const ScopedHandle handle(OpenMutexW(L"Global\\Stalled"));
    return handle ? 0u : GetLastError();
  });
  int others_meanwhile = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; blocked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
       ++i) {
    auto other = std::async(std::launch::async, [i] {
      return bool(ScopedHandle(CreateMutexW(false, L"Global\\Other" + std::to_wstring(i % 4))));
    });
    if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      stalled.Kill();  // lets both calls end, so the test can
      FAIL() << "another name waits for the stalled one";
    }
    EXPECT_TRUE(other.get());
    if (blocked.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++others_meanwhile;
    if (std::chrono::steady_clock::now() > give_up) {
      stalled.Kill();
      FAIL() << "the open waits without a bound";
    }
  }
  EXPECT_EQ(blocked.get(), ERROR_TIMEOUT);
  EXPECT_GT(others_meanwhile, 0);
  // Once the stalled process is gone, the name is free again.
  stalled.Kill();
  const ScopedHandle fresh(CreateMutexW(false, L"Global\\Stalled"));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

}  // namespace
