#include "hash_set.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "hash_set_builder.h"

namespace sumspool {

namespace {

// Grow before the table is more than 3/4 full: linear probing stays short.
bool over_load(size_t count, size_t capacity) { return count * 4 > capacity * 3; }
constexpr size_t kMinCapacity = 16;
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

// A zeroed slot array and how to free it. Large tables get a mapping of
// their own at a 2 MiB boundary: fresh zero pages (no memset), cache-line
// aligned for the builder's whole-line stores, and on huge pages where the
// system offers them, so a lookup is one cache miss instead of a cache and
// a TLB miss. Small tables come from calloc.
HashSet::Slots HashSet::allocate_zeroed(size_t capacity) {
  size_t bytes = capacity * sizeof(uint64_t);
  if (bytes < 2 * kHugePage) {
    void* p = std::calloc(capacity, sizeof(uint64_t));
    if (p == nullptr) throw std::bad_alloc();
    return Slots(static_cast<uint64_t*>(p));
  }
  size_t span = bytes + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  // Keep the aligned part; give back the head and tail of the mapping.
  uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  uintptr_t start = (begin + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = begin + span;
  if (start > begin) ::munmap(raw, start - begin);
  if (end > start + bytes) ::munmap(reinterpret_cast<void*>(start + bytes), end - start - bytes);
  void* table = reinterpret_cast<void*>(start);
  ::madvise(table, bytes, MADV_HUGEPAGE);  // only a hint
  return Slots(static_cast<uint64_t*>(table), FreeSlots{bytes});
}

void HashSet::FreeSlots::operator()(uint64_t* p) const {
  if (mapped_bytes != 0) {
    ::munmap(p, mapped_bytes);
  } else {
    std::free(p);
  }
}

bool HashSet::contains(uint64_t value) const {
  if (value == 0) return has_zero_;
  if (capacity_ == 0) return false;
  uint64_t m = mixed(value);
  size_t mask = capacity_ - 1;
  for (size_t i = home_of(m);; i = (i + 1) & mask) {
    uint64_t slot = slots_[i];
    if (slot == m) return true;
    if (slot == 0) return false;
  }
}

bool HashSet::insert(uint64_t value) {
  if (value == 0) {
    bool added = !has_zero_;
    has_zero_ = true;
    return added;
  }
  return insert_mixed(mixed(value));
}

bool HashSet::insert_mixed(uint64_t mixed_value) {
  if (capacity_ == 0 || over_load(size_ + 1, capacity_)) {
    grow_to(capacity_ == 0 ? kMinCapacity : capacity_ * 2);
  }
  return insert_unchecked(mixed_value);
}

bool HashSet::insert_unchecked(uint64_t mixed_value) {
  size_t mask = capacity_ - 1;
  for (size_t i = home_of(mixed_value);; i = (i + 1) & mask) {
    uint64_t& slot = slots_[i];
    if (slot == mixed_value) return false;
    if (slot == 0) {
      slot = mixed_value;
      ++size_;
      return true;
    }
  }
}

void HashSet::insert_all(const uint64_t* values, size_t n) {
  if (size() == 0) {
    HashSetBuilder builder(n);
    builder.add(values, n);
    *this = builder.finish();
    return;
  }
  reserve(size_ + n);
  for (size_t k = 0; k < n; ++k) insert(values[k]);
}

void HashSet::reserve(size_t n) {
  size_t capacity = capacity_ == 0 ? kMinCapacity : capacity_;
  while (over_load(n, capacity)) capacity *= 2;
  if (capacity > capacity_) grow_to(capacity);
}

void HashSet::grow_to(size_t capacity) {
  Slots old = std::move(slots_);
  size_t old_capacity = capacity_;
  slots_ = allocate_zeroed(capacity);
  capacity_ = capacity;
  shift_ = 64 - __builtin_ctzll(capacity);
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i] != 0) place(old[i]);
  }
}

// Puts a value known to be absent into a table with room for it.
void HashSet::place(uint64_t mixed_value) {
  size_t mask = capacity_ - 1;
  size_t i = home_of(mixed_value);
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = mixed_value;
}

}  // namespace sumspool
