#pragma once

// Completion and event handlers for the web view's COM interfaces. Every such interface
// is IUnknown plus one two-argument Invoke, so one template covers them all; mingw-w64
// has no WRL to generate them.

#include <windows.h>

#include <atomic>
#include <utility>

namespace host::windows {

template <class Method>
struct InvokeSignature;
template <class Interface, class A, class B>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Interface::*)(A, B)> {
  using First = A;
  using Second = B;
};

// Forwards Invoke to `Fn`. Reference-counted as COM expects: created with one reference,
// which the caller hands over (usually by passing it to the web view, then Release).
template <class Interface, class Fn>
class ComHandler final : public Interface {
  using Sig = InvokeSignature<decltype(&Interface::Invoke)>;

 public:
  ComHandler(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(typename Sig::First a, typename Sig::Second b) override {
    return fn_(a, b);
  }

 private:
  const IID& iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

// A new handler holding one reference, which belongs to the caller.
template <class Interface, class Fn>
Interface* make_handler(const IID& iid, Fn fn) {
  return new ComHandler<Interface, Fn>(iid, std::move(fn));
}

// Owns one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(ComPtr other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr out;
    out.p_ = p;
    return out;
  }
  // Adds a reference of its own.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the many calls that hand out a new reference through a T** argument.
  T** put() {
    *this = ComPtr();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace host::windows
