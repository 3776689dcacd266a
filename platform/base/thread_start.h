// Starting a thread can fail: the user's process limit (RLIMIT_NPROC, which counts threads), a
// container's pid limit, or memory. std::thread and std::async then throw std::system_error,
// which would end the program wherever nobody catches it. These calls make that failure a value,
// so that each caller decides: go on without the thread where it can, else end in order, and say
// why in the system's words.
//
// Any thread; no state.
#pragma once

#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

// Starts `fn` on `thread`, which must hold no thread. False when no thread could be started;
// `why` (when given) then gets the system's text ("Resource temporarily unavailable") and `fn`
// was not run.
template <typename Fn>
bool StartThread(std::thread& thread, Fn&& fn, std::string* why = nullptr) {
  try {
    thread = std::thread(std::forward<Fn>(fn));
    return true;
  } catch (const std::system_error& e) {
    if (why != nullptr) *why = e.code().message();
    return false;
  }
}

// StartThread for a thread nobody joins.
template <typename Fn>
bool StartDetachedThread(Fn&& fn, std::string* why = nullptr) {
  std::thread thread;
  if (!StartThread(thread, std::forward<Fn>(fn), why)) return false;
  thread.detach();
  return true;
}

// Whether `count` more threads can run at once now: starts them, each holding its place until
// all were started, then lets them end. For libraries that end the process when a thread of
// theirs cannot start (GLib): they get that much room, if nothing else takes it meanwhile.
bool ThreadRoom(int count);

// std::async(std::launch::async, fn) into `future`, which is left as it was when no thread could
// be started.
template <typename R, typename Fn>
bool StartAsync(std::future<R>& future, Fn&& fn, std::string* why = nullptr) {
  try {
    future = std::async(std::launch::async, std::forward<Fn>(fn));
    return true;
  } catch (const std::system_error& e) {
    if (why != nullptr) *why = e.code().message();
    return false;
  }
}

}  // namespace platform
