#pragma once
// The one way the manager starts a thread: named for crash lines, and with a
// stack of its own for the crash hook's signal handler, so that a stack
// overflow on it is reported like any other fatal signal.

#include <cstddef>
#include <memory>
#include <thread>
#include <utility>

#include "base/panic.hpp"

namespace ta {

// Enough for the crash hook's handler and the one it chains to.
inline constexpr std::size_t signal_stack_bytes = 64 * 1024;

// An alternate signal stack for the calling thread while this lives. A thread
// that has one already (the main thread, or any thread a sanitizer started)
// keeps its own.
class SignalStack {
 public:
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  std::unique_ptr<char[]> memory_;  // empty when the thread keeps its own
};

// Starts a thread that takes the name `name` (see set_current_thread_name)
// and runs `body` with a SignalStack.
template <class Body>
std::jthread start_thread(const char* name, Body body) {
  return std::jthread([name, body = std::move(body)]() mutable {
    const SignalStack signal_stack;
    set_current_thread_name(name);
    body();
  });
}

}  // namespace ta
