#pragma once
// An operator new that a test can make fail, to show what an allocation
// failure does. It replaces the global one, so it lives in a test binary of its
// own: the main one keeps the sanitizer's checks of new and delete.

#include <cstddef>

namespace ta::testing {

// While it lives, every allocation of `bytes` or more by operator new on this
// thread throws std::bad_alloc.
class FailAllocationsFrom {
 public:
  explicit FailAllocationsFrom(std::size_t bytes);
  ~FailAllocationsFrom();
  FailAllocationsFrom(const FailAllocationsFrom&) = delete;
  FailAllocationsFrom& operator=(const FailAllocationsFrom&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace ta::testing
