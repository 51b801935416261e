#include "slot_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace sumspool {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t{2} << 20;
// Below this an array stays on the heap, where growing it by a copy costs
// little.
constexpr size_t kMapMinBytes = size_t{64} << 10;
// From this size on a mapping starts at a 2 MiB boundary and asks for huge
// pages, so that a lookup is one cache miss without a TLB miss beside it.
constexpr size_t kHugeMinBytes = 2 * kHugePage;

size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// An address range of `bytes` at a 2 MiB boundary, reserved but not backed.
void* reserve_aligned(size_t bytes) {
  size_t span = bytes + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  uintptr_t start = round_up(begin, kHugePage);
  uintptr_t end = begin + span;
  if (start > begin) ::munmap(raw, start - begin);
  if (end > start + bytes) ::munmap(reinterpret_cast<void*>(start + bytes), end - start - bytes);
  return reinterpret_cast<void*>(start);
}

void* map_zeroed(size_t bytes) {
  if (bytes < kHugeMinBytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void* at = reserve_aligned(bytes);
  void* p = ::mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) {
    ::munmap(at, bytes);
    throw std::bad_alloc();
  }
  ::madvise(p, bytes, MADV_HUGEPAGE);  // only a hint
  return p;
}

// Moves a mapping's pages into a larger mapping whose added tail reads as
// zero. No page is copied.
void* remap_larger(void* old, size_t old_bytes, size_t bytes) {
  if (bytes < kHugeMinBytes) {
    void* p = ::mremap(old, old_bytes, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void* at = reserve_aligned(bytes);
  void* p = ::mremap(old, old_bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, at);
  if (p == MAP_FAILED) {
    ::munmap(at, bytes);
    throw std::bad_alloc();
  }
  ::madvise(p, bytes, MADV_HUGEPAGE);
  // Pages moved in small keep their size, and so does the old end's last
  // 2 MiB range, which the added tail completes: gather those into huge
  // pages now (a copy of at most a few MiB; ranges already huge are skipped).
  ::madvise(p, bytes, MADV_COLLAPSE);
  return p;
}

}  // namespace

SlotMemory::SlotMemory(SlotMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), slots_(std::exchange(other.slots_, 0)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

SlotMemory& SlotMemory::operator=(SlotMemory&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    slots_ = std::exchange(other.slots_, 0);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
  }
  return *this;
}

SlotMemory::~SlotMemory() { release(); }

void SlotMemory::release() {
  if (mapped_bytes_ != 0) {
    ::munmap(data_, mapped_bytes_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  slots_ = 0;
  mapped_bytes_ = 0;
}

void SlotMemory::grow(size_t min_slots) {
  if (min_slots <= slots_) return;
  const size_t bytes = min_slots * sizeof(uint64_t);
  if (mapped_bytes_ == 0 && bytes < kMapMinBytes) {
    void* p = std::realloc(data_, bytes);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<uint64_t*>(p);
    std::memset(data_ + slots_, 0, bytes - slots_ * sizeof(uint64_t));
    slots_ = min_slots;
    return;
  }
  const size_t mapped = round_up(bytes, kPage);
  void* p;
  if (mapped_bytes_ == 0) {
    p = map_zeroed(mapped);
    if (slots_ != 0) std::memcpy(p, data_, slots_ * sizeof(uint64_t));
    std::free(data_);
  } else {
    p = remap_larger(data_, mapped_bytes_, mapped);
  }
  data_ = static_cast<uint64_t*>(p);
  mapped_bytes_ = mapped;
  slots_ = mapped / sizeof(uint64_t);
}

}  // namespace sumspool
