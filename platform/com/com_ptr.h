// Owners for COM references and BSTR texts: each releases what it holds exactly once, on every
// path. Move-only; not thread-safe (one owner, one thread at a time).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/com.h"

namespace platform {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over one reference the caller already holds.
  explicit ComPtr(T* adopted) : ptr_(adopted) {}
  ~ComPtr() { Reset(); }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Releases what is held and hands out the slot to a function that returns a new reference.
  T** Receive() {
    Reset();
    return &ptr_;
  }
  // The slot as the void** of CoCreateInstance and QueryInterface.
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  void Reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

class ScopedBstr {
 public:
  ScopedBstr() = default;
  explicit ScopedBstr(std::wstring_view text)
      : bstr_(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))) {}
  ~ScopedBstr() { SysFreeString(bstr_); }
  ScopedBstr(ScopedBstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
  ScopedBstr& operator=(ScopedBstr&& other) noexcept {
    if (this != &other) {
      SysFreeString(bstr_);
      bstr_ = std::exchange(other.bstr_, nullptr);
    }
    return *this;
  }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;

  BSTR get() const { return bstr_; }
  // Frees what is held and hands out the slot to a getter that allocates a new text.
  BSTR* Receive() {
    SysFreeString(std::exchange(bstr_, nullptr));
    return &bstr_;
  }
  std::wstring_view view() const {
    return bstr_ ? std::wstring_view(bstr_, SysStringLen(bstr_)) : std::wstring_view();
  }

 private:
  BSTR bstr_ = nullptr;
};

}  // namespace platform
