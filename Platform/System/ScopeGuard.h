// One way to restore state when a scope ends, also when an exception passes: update brackets, saved
// flags, pointers set for the duration of a call.
//
//   tree.BeginUpdate();
//   System::TScopeGuard endUpdate([&] { tree.EndUpdate(); });
//
// The action must not throw (it runs during unwinding); Dismiss() keeps it from running at all.
#pragma once

#include <utility>

namespace System {

template <class F> class [[nodiscard]] TScopeGuard {
public:
  explicit TScopeGuard(F action) noexcept(noexcept(F(std::move(action)))) : FAction(std::move(action)) {}
  TScopeGuard(const TScopeGuard &) = delete;
  TScopeGuard &operator=(const TScopeGuard &) = delete;
  ~TScopeGuard() {
    if (FActive)
      FAction();
  }
  void Dismiss() noexcept { FActive = false; }

private:
  F FAction;
  bool FActive = true;
};

// Sets `target` to `value` for the rest of the scope and puts the old value back when it ends.
template <class T, class U> [[nodiscard]] auto SaveAndSet(T &target, U &&value) {
  T saved = std::exchange(target, std::forward<U>(value));
  return TScopeGuard([&target, saved = std::move(saved)]() mutable { target = std::move(saved); });
}

} // namespace System
