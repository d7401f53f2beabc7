#pragma once

// Small pieces every web-view object of the stand-in is made of: reference counting,
// strings handed out the COM way, and lists of event handlers.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"
#include "com_handler.h"

namespace standin {

using host::windows::ComPtr;

// IUnknown for an object that implements one interface.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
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

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

// A new object holding the one reference the caller gets.
template <class T, class... Args>
ComPtr<T> make_object(Args&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

std::wstring wide(const std::string& text);
std::string narrow(const wchar_t* text);

// Copies `text` into memory the caller frees with CoTaskMemFree, as every LPWSTR*
// getter of the web view does.
HRESULT hand_out(const std::wstring& text, LPWSTR* out);

inline HRESULT hand_out_bool(bool value, BOOL* out) {
  if (!out) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

// The handlers added for one event, in the order added.
template <class Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    static std::int64_t next = 1;
    token->value = next++;
    list_.emplace_back(token->value, ComPtr<Handler>::share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->first == token.value) {
        list_.erase(it);
        break;
      }
    }
    return S_OK;
  }
  bool empty() const { return list_.empty(); }
  // Calls `invoke` on each handler; a handler may add or remove handlers meanwhile.
  template <class Fn>
  void each(Fn invoke) const {
    const auto copy = list_;
    for (const auto& entry : copy) invoke(entry.second.get());
  }
  void clear() { list_.clear(); }

 private:
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> list_;
};

}  // namespace standin
