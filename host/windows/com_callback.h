// A handler object a runtime calls back (WebView2's completion and event handlers, the toast
// runtime's events): IUnknown plus Invoke, forwarding to a function. Reference counted; the
// runtime holds it as long as it needs. Final, and deleted only by its own Release. An
// interface that declares `static constexpr bool kAgile = true` is also answered as
// IAgileObject, so a runtime calls it directly on its own thread instead of marshalling the call.
#ifndef VETRIO_SRC_WINDOWS_COM_CALLBACK_H_
#define VETRIO_SRC_WINDOWS_COM_CALLBACK_H_

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace vetrio {

inline constexpr GUID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // Returns a new handler with one reference, which the caller releases after
  // handing it to the runtime.
  static Interface* Make(Function function) { return new Callback(std::move(function)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid) ||
        (Agile() && IsEqualIID(iid, kIidAgileObject))) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  explicit Callback(Function function) : function_(std::move(function)) {}
  ~Callback() = default;

  static constexpr bool Agile() {
    if constexpr (requires { Interface::kAgile; }) {
      return Interface::kAgile;
    } else {
      return false;
    }
  }

  std::atomic<ULONG> references_{1};
  Function function_;
};
#pragma GCC diagnostic pop

// Hands a new handler to `add` and drops our own reference to it.
template <typename Interface, typename... Args, typename Add>
HRESULT WithHandler(std::function<HRESULT(Args...)> function, Add add) {
  Interface* handler = Callback<Interface, Args...>::Make(std::move(function));
  const HRESULT result = add(handler);
  handler->Release();
  return result;
}

}  // namespace vetrio

#endif  // VETRIO_SRC_WINDOWS_COM_CALLBACK_H_
