/*
 * Provides the fixture and the child-process helper for the kernel object tests. KernelTest::SetUp
 * makes a private temporary directory, installs a machine root over it and saves three environment
 * variables that tests may change. TearDown drops the root, restores those variables and deletes
 * the directory. Child spawns kernel_test_child, or a given program, optionally behind wrapper
 * arguments, with pipes on its stdin and stdout. Send writes one command line and Receive reads
 * one reply line. Finish closes the command pipe so the child's read loop ends, then reaps it,
 * while Kill ends the child with SIGKILL.
 */
#include "kernel_test_support.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/kernel/object_name.h"
#include "tests/support/test_util/tied_spawn.h"

extern char** environ;

namespace kernel_test {
namespace {

// The child program is looked up in the same directory as the running test binary.
std::filesystem::path ChildProgram() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kernel_test_child";
}

}  // namespace

void KernelTest::SetUp() {
  // mkdtemp overwrites the XXXXXX in place, so it needs the string's writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "kernel-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  machine_root_.emplace(root_);
  for (const char* name : {"SUDO_UID", "SUDO_GID", "PKEXEC_UID"}) {
    const char* value = getenv(name);
    // nullopt records an unset variable, so TearDown unsets it instead of setting it to an empty
    // value.
    saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
}

void KernelTest::TearDown() {
  machine_root_.reset();
  for (const auto& [name, value] : saved_env_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path KernelTest::ShmPath(const std::wstring& name) const {
  return "/dev/shm" + platform::kernel_detail::ResolveObjectName(name).shm_name;
}

std::filesystem::path KernelTest::ChildProgramForEveryone() {
  namespace fs = std::filesystem;
  // The shared directory is made once per fixture. An empty path means it could not be made, and
  // the caller gets an empty path back.
  if (!shared_) shared_.emplace("kernel-test-shared", test_support::Reach::kEveryone);
  if (shared_->path().empty()) return {};
  const fs::path copy = shared_->path() / "kernel_test_child";
  fs::copy_file(ChildProgram(), copy, fs::copy_options::overwrite_existing);
  // The mode works out to 0755 (owner 7, group and others 5), so other users can read and run the
  // copy.
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy;
}

Child::Child(std::vector<std::string> wrapper, std::vector<std::string> extra_env,
             std::filesystem::path program) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return;
  }
  std::vector<std::string> args = std::move(wrapper);
  args.push_back(program.empty() ? ChildProgram().string() : program.string());
  std::vector<char*> envp;
  // An entry is overridden when it matches an extra entry up to and including the '=':
  // "SUDO_UID=1000" replaces "SUDO_UID=0" but not "SUDO_UIDX=1".
  auto overridden = [&](const char* entry) {
    for (const auto& e : extra_env) {
      const size_t eq = e.find('=');
      if (std::strncmp(entry, e.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) envp.push_back(*e);
  // envp points into environ and into extra_env, which stays alive until SpawnTied returns.
  for (auto& e : extra_env) envp.push_back(e.data());
  envp.push_back(nullptr);

  test_support::TiedSpawnOptions options;
  options.std_fds[0] = in_pipe[0];
  options.std_fds[1] = out_pipe[1];
  options.search_path = true;
  options.envp = envp.data();
  const int rc = test_support::SpawnTied(&pid_, args, options);
  // The parent closes the child's pipe ends, so EOF travels both ways once either side closes its
  // own end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn: " << strerror(rc);
    // A pid of -1 makes the destructor skip Finish.
    pid_ = -1;
    close(in_pipe[1]);
    close(out_pipe[0]);
    return;
  }
  to_child_ = in_pipe[1];
  // Wrapped in a FILE so Receive can read whole lines with fgets.
  from_child_ = fdopen(out_pipe[0], "r");
}

Child::~Child() {
  if (pid_ > 0) Finish();
  if (from_child_) fclose(from_child_);
}

void Child::Send(const std::string& command) {
  const std::string line = command + "\n";
  // A child that is gone (it could not start, or it crashed) fails the test; its closed pipe
  // must not end the whole test program with SIGPIPE. The signal is held back for this write
  // and the one it raised taken, so nothing of it reaches the process.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  // errno is saved at once because the signal calls below may change it.
  const ssize_t written = write(to_child_, line.data(), line.size());
  const int error = errno;
  if (written < 0 && error == EPIPE) {
    const timespec now{};
    // A zero timeout takes the pending SIGPIPE without waiting.
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_EQ(written, ssize_t(line.size())) << "the child " << pid_ << " took no command: "
                                           << strerror(error);
}

Reply Child::Receive() {
  Reply reply;
  char buffer[8192];
  // -999 marks a missing answer.
  if (!from_child_ || !fgets(buffer, sizeof buffer, from_child_)) {
    ADD_FAILURE() << "the child gave no answer";
    reply.value = -999;
    return reply;
  }
  char text[8192] = {};
  // %8191s leaves room for the terminator in the 8192-byte buffer. The first word becomes text and
  // the second becomes the error code.
  if (sscanf(buffer, "%8191s %lu", text, &reply.error) != 2)
    ADD_FAILURE() << "bad answer " << buffer;
  reply.text = text;
  // strtoll stops at the first non-digit, so a hex reply like "68656c6c6f" gives 68656. Hex
  // replies should be checked through text.
  reply.value = strtoll(text, nullptr, 10);
  return reply;
}

void Child::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // waitpid reaps the killed child so no zombie is left. from_child_ stays open for the destructor
  // to close.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (to_child_ >= 0) close(std::exchange(to_child_, -1));
}

int Child::Finish() {
  // Closing the command pipe first gives the child EOF, which ends its read loop. Without it,
  // waitpid would block for ever. The return value is the raw wait status, or -1 when there is no
  // child.
  if (to_child_ >= 0) close(std::exchange(to_child_, -1));
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

}  // namespace kernel_test
