#include "alloc_budget.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_held{0};
std::atomic<size_t> g_budget{0};
std::atomic<size_t> g_count{0};

void* allocate(size_t size) {
  size_t budget = g_budget.load(std::memory_order_relaxed);
  if (budget != 0 && g_held.load(std::memory_order_relaxed) + size > budget) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  g_count.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  g_held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace test_support {

size_t allocated_bytes() { return g_held.load(std::memory_order_relaxed); }

size_t allocation_count() { return g_count.load(std::memory_order_relaxed); }

void set_allocation_budget(size_t bytes) { g_budget.store(bytes, std::memory_order_relaxed); }

}  // namespace test_support

// Every form that pairs with these deletes is replaced, so that no
// allocation made elsewhere (a sanitizer's own operator new) is freed here.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
