// Runs a function to its end on a thread of its own whose stack has a given size (as a host's main thread
// may have), and throws here what it threw there. A walk that recurses once per level of a deep tree
// overflows such a stack, so a test that passes on it shows the walk iterative.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace SmallStack {

inline constexpr std::size_t OneMegabyte = std::size_t(1) << 20;

inline void Run(std::size_t stackBytes, const std::function<void()> &f) {
  struct TCall {
    const std::function<void()> *F;
    std::exception_ptr Error;
  } call{&f, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    throw std::runtime_error("small stack: no thread attributes");
  int rc = pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void *p) -> void * {
          auto *c = static_cast<TCall *>(p);
          try {
            (*c->F)();
          } catch (...) {
            c->Error = std::current_exception();
          }
          return nullptr;
        },
        &call);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw std::runtime_error("small stack: thread not started, error " + std::to_string(rc));
  pthread_join(thread, nullptr);
  if (call.Error)
    std::rethrow_exception(call.Error);
}

} // namespace SmallStack
