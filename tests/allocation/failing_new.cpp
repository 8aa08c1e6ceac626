#include "failing_new.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t failing_size = SIZE_MAX;

void* allocate(std::size_t size) noexcept {
  if (size >= failing_size) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace ta::testing {

FailAllocationsFrom::FailAllocationsFrom(std::size_t bytes) : previous_(failing_size) { failing_size = bytes; }
FailAllocationsFrom::~FailAllocationsFrom() { failing_size = previous_; }

}  // namespace ta::testing

// Every form that pairs with another here; the array and aligned forms stay
// the library's, allocating and freeing with each other.
void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
