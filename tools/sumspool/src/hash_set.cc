#include "hash_set.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace sumspool {

namespace {

// Grow before the table is more than 3/4 full: linear probing stays short.
bool over_load(size_t count, size_t capacity) { return count * 4 > capacity * 3; }
constexpr size_t kMinCapacity = 16;
// Tables from this size on sit on huge pages where the system offers them:
// a lookup is then one cache miss instead of a cache and a TLB miss.
constexpr size_t kHugePage = size_t{2} << 20;
// How far ahead a bulk insert prefetches the slot it will probe.
constexpr size_t kPrefetchDistance = 16;

uint64_t* allocate_zeroed(size_t capacity) {
  void* p = std::calloc(capacity, sizeof(uint64_t));
  if (p == nullptr) throw std::bad_alloc();
  size_t bytes = capacity * sizeof(uint64_t);
  if (bytes >= 2 * kHugePage) {
    // A large calloc maps fresh zero pages and touches none of them, so the
    // hint reaches every aligned 2 MiB range of the table. It is only a hint.
    uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return static_cast<uint64_t*>(p);
}

}  // namespace

void HashSet::FreeSlots::operator()(uint64_t* p) const { std::free(p); }

bool HashSet::contains(uint64_t value) const {
  if (value == 0) return has_zero_;
  if (capacity_ == 0) return false;
  size_t mask = capacity_ - 1;
  for (size_t i = slot_of(value);; i = (i + 1) & mask) {
    uint64_t slot = slots_[i];
    if (slot == value) return true;
    if (slot == 0) return false;
  }
}

bool HashSet::insert(uint64_t value) {
  if (value == 0) {
    bool added = !has_zero_;
    has_zero_ = true;
    return added;
  }
  if (capacity_ == 0 || over_load(size_ + 1, capacity_)) {
    grow_to(capacity_ == 0 ? kMinCapacity : capacity_ * 2);
  }
  return insert_unchecked(value);
}

bool HashSet::insert_unchecked(uint64_t value) {
  size_t mask = capacity_ - 1;
  for (size_t i = slot_of(value);; i = (i + 1) & mask) {
    uint64_t& slot = slots_[i];
    if (slot == value) return false;
    if (slot == 0) {
      slot = value;
      ++size_;
      return true;
    }
  }
}

void HashSet::insert_all(const uint64_t* values, size_t n) {
  // Room for all of them at once (repeats only make the table roomier), so
  // the loop can prefetch slots without the table moving under it.
  reserve(size_ + n);
  for (size_t k = 0; k < n; ++k) {
    if (k + kPrefetchDistance < n) __builtin_prefetch(&slots_[slot_of(values[k + kPrefetchDistance])], 1);
    if (values[k] == 0) {
      has_zero_ = true;
    } else {
      insert_unchecked(values[k]);
    }
  }
}

void HashSet::reserve(size_t n) {
  size_t capacity = capacity_ == 0 ? kMinCapacity : capacity_;
  while (over_load(n, capacity)) capacity *= 2;
  if (capacity > capacity_) grow_to(capacity);
}

void HashSet::grow_to(size_t capacity) {
  std::unique_ptr<uint64_t[], FreeSlots> old = std::move(slots_);
  size_t old_capacity = capacity_;
  slots_.reset(allocate_zeroed(capacity));
  capacity_ = capacity;
  shift_ = 64 - __builtin_ctzll(capacity);
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i] != 0) place(old[i]);
  }
}

// Puts a value known to be absent into a table with room for it.
void HashSet::place(uint64_t value) {
  size_t mask = capacity_ - 1;
  size_t i = slot_of(value);
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = value;
}

}  // namespace sumspool
