#include <signal.h>
#include <ucontext.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/exception/exception.h"

namespace platform {
namespace {

constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The list is only appended to or reordered under g_mutex; the signal handler reads a snapshot
// of atomic slots, so it never takes a lock.
std::mutex g_mutex;
std::array<std::atomic<PVECTORED_EXCEPTION_HANDLER>, kMaxVectoredHandlers> g_handlers{};
std::atomic<size_t> g_count{0};
struct sigaction g_previous[kSignals.size()];  // written once under g_mutex, before install
bool g_installed = false;                      // guarded by g_mutex

// Enough for the handlers' own frames while the main thread's stack is exhausted.
alignas(16) unsigned char g_alternate_stack[64 * 1024];

uint32_t CodeOf(int signal, int si_code) {
  switch (signal) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      if (si_code == FPE_INTDIV) return EXCEPTION_INT_DIVIDE_BY_ZERO;
      if (si_code == FPE_INTOVF) return EXCEPTION_INT_OVERFLOW;
      return EXCEPTION_FLT_INVALID_OPERATION;
    default: return STATUS_FATAL_APP_EXIT;
  }
}

const void* InstructionOf(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc == nullptr) return nullptr;
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  return nullptr;
#endif
}

size_t IndexOf(int signal) {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) return i;
  }
  return 0;
}

// Hands the signal on as if we had never been there.
void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[IndexOf(signal)];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // Default action (an ignored fault would only come back at once): restore it; the signal,
  // re-raised here, is delivered when this handler returns and ends the process as before.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  EXCEPTION_RECORD record;
  record.ExceptionCode = CodeOf(signal, info ? info->si_code : 0);
  record.ExceptionAddress = InstructionOf(context);
  EXCEPTION_POINTERS pointers{&record};
  const size_t count = g_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    const PVECTORED_EXCEPTION_HANDLER handler = g_handlers[i].load(std::memory_order_acquire);
    if (handler != nullptr && handler(&pointers) == EXCEPTION_CONTINUE_EXECUTION) {
      errno = saved_errno;
      return;
    }
  }
  PassOn(signal, info, context);
  errno = saved_errno;
}

bool InstallSignalHandlers() {
  stack_t alternate{};
  alternate.ss_sp = g_alternate_stack;
  alternate.ss_size = sizeof g_alternate_stack;
  sigaltstack(&alternate, nullptr);  // for the calling (main) thread; failure only loses that
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      for (size_t j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
      return false;
    }
  }
  return true;
}

}  // namespace

void* AddVectoredExceptionHandler(uint32_t first, PVECTORED_EXCEPTION_HANDLER handler) {
  if (handler == nullptr) return nullptr;
  std::lock_guard lock(g_mutex);
  const size_t count = g_count.load();
  if (count == kMaxVectoredHandlers) return nullptr;
  if (!g_installed) {
    if (!InstallSignalHandlers()) return nullptr;
    g_installed = true;
  }
  if (first != 0) {
    // Shift up from the end. A signal meanwhile sees the first `count` slots, each holding a
    // registered handler (one of them perhaps twice); the new one counts once g_count grows.
    for (size_t i = count; i > 0; --i) g_handlers[i].store(g_handlers[i - 1].load());
    g_handlers[0].store(handler);
  } else {
    g_handlers[count].store(handler);
  }
  g_count.store(count + 1, std::memory_order_release);
  return reinterpret_cast<void*>(handler);
}

}  // namespace platform
