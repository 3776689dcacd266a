// Ownership of objects that live on both sides of the library boundary.
// ComPtr holds one reference to any object of the object interface (the library's archive
// handlers, or this layer's callbacks and streams). RefCounted gives this layer's own objects
// the reference count the library expects; such an object deletes itself when the last
// reference goes, so it is always created with new and handed straight to a ComPtr.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "platform/archive/abi.h"

namespace platform::archive {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Out-parameter slot for a call that hands over a reference it already counted.
  void** ReceiveAddress() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  // Hands this reference to an out-parameter of the library.
  T* Detach() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class Interface>
class RefCounted : public Interface {
 public:
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

  // QueryInterface for an object whose interface chain has the ids `ids` (IUnknown is
  // always answered).
  abi::HRESULT Answer(const abi::GUID& iid, void** out, std::initializer_list<abi::GUID> ids) {
    if (out == nullptr) return abi::E_INVALIDARG;
    *out = nullptr;
    bool known = iid == abi::IID_IUnknown;
    for (const abi::GUID& id : ids) known = known || iid == id;
    if (!known) return abi::E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return abi::S_OK;
  }

 private:
  std::atomic<uint32_t> refs_{0};
};

}  // namespace platform::archive
