/*
 * Registers an alternate signal stack for the calling thread, or leaves memory_ empty when the
 * thread has one or a step fails.
 */
#include "base/thread.hpp"

#include <signal.h>

#include <new>

namespace ta {

SignalStack::SignalStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  memory_.reset(new (std::nothrow) char[signal_stack_bytes]);
  if (!memory_) return;
  stack_t stack{};
  stack.ss_sp = memory_.get();
  stack.ss_size = signal_stack_bytes;
  if (::sigaltstack(&stack, nullptr) != 0) memory_.reset();
}

SignalStack::~SignalStack() {
  if (!memory_) return;
  // Unregistered before memory_ is freed, so no handler runs on freed memory.
  stack_t none{};
  none.ss_flags = SS_DISABLE;
  ::sigaltstack(&none, nullptr);
}

}  // namespace ta
