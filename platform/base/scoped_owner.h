// The one shape of owner for a raw handle that a single call gives back: it frees what it holds
// exactly once (when it goes, on reset, or when a new handle is received into it), hands it on
// by move, or lets go of it on release. The empty value (null) is never freed.
//
// `Value` is the handle type and `Free` the call that frees one (its result is not looked at).
// The owners of the platform layer are aliases of this template beside their facility:
//   using ScopedHandle = ScopedOwner<HANDLE, CloseHandle>;   // platform/kernel
//
// Not thread-safe: one owner is used by one thread at a time.
#pragma once

#include <utility>

namespace platform {

template <typename Value, auto Free>
class ScopedOwner {
 public:
  ScopedOwner() = default;
  // Takes over a handle the caller holds (null: none).
  explicit ScopedOwner(Value adopted) : value_(adopted) {}
  ~ScopedOwner() { reset(); }
  ScopedOwner(ScopedOwner&& other) noexcept : value_(other.release()) {}
  ScopedOwner& operator=(ScopedOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedOwner(const ScopedOwner&) = delete;
  ScopedOwner& operator=(const ScopedOwner&) = delete;

  // The handle, null when none is held.
  Value get() const { return value_; }
  explicit operator bool() const { return value_ != Value(); }

  // Gives the handle to the caller, who frees it from now on; the owner is empty afterwards.
  Value release() { return std::exchange(value_, Value()); }

  // Frees the handle held (if any) and takes over `adopted` instead.
  void reset(Value adopted = Value()) {
    if (Value old = std::exchange(value_, adopted); old != Value()) Free(old);
  }

  // Frees the handle held (if any) and hands out the empty slot to a call that stores a new
  // handle through a pointer (RegOpenKeyExW and the like).
  Value* receive() {
    reset();
    return &value_;
  }

 private:
  Value value_ = Value();
};

}  // namespace platform
