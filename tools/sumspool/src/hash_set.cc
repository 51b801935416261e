#include "hash_set.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "hash_set_builder.h"

namespace sumspool {

namespace {

// Grow before the table is more than 3/4 full: runs stay short.
bool over_load(size_t count, size_t capacity) { return count * 4 > capacity * 3; }
// Each growth adds 2/5: with the load bound above, at most 15 bytes per value.
size_t grown(size_t capacity) { return capacity + capacity * 2 / 5; }
constexpr size_t kMinCapacity = 16;
// Slots after the last home: the end of the last run nearly always fits
// (a run of 1024 does not occur at a load of 3/4), at a small part of the
// table's size.
size_t tail_for(size_t capacity) { return std::min<size_t>(1024, capacity / 64 + 8); }

// Moves slots [from, to) up by one. Runs are short: a plain loop beats a
// call of memmove.
inline void shift_up(uint64_t* slots, size_t from, size_t to) {
  for (size_t i = to; i > from; --i) slots[i] = slots[i - 1];
}

}  // namespace

HashSet::HashSet(HashSet&& other) noexcept
    : slots_(std::move(other.slots_)), capacity_(std::exchange(other.capacity_, 0)),
      total_(std::exchange(other.total_, 0)), size_(std::exchange(other.size_, 0)),
      has_zero_(std::exchange(other.has_zero_, false)) {}

HashSet& HashSet::operator=(HashSet&& other) noexcept {
  if (this != &other) {
    slots_ = std::move(other.slots_);
    capacity_ = std::exchange(other.capacity_, 0);
    total_ = std::exchange(other.total_, 0);
    size_ = std::exchange(other.size_, 0);
    has_zero_ = std::exchange(other.has_zero_, false);
  }
  return *this;
}

size_t HashSet::probe(uint64_t mixed_value) const {
  const uint64_t* slots = slots_.data();
  size_t i = home_of(mixed_value);
  while (slots[i] < mixed_value && slots[i] != 0) ++i;
  return i;
}

bool HashSet::contains(uint64_t value) const {
  if (value == 0) return has_zero_;
  if (capacity_ == 0) return false;
  const uint64_t m = mixed(value);
  return slots_.data()[probe(m)] == m;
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
    grow_to(capacity_ == 0 ? kMinCapacity : grown(capacity_));
  }
  return place(mixed_value);
}

// Into its place in the order: the larger values of its run move up by one.
bool HashSet::place(uint64_t mixed_value) {
  size_t at = probe(mixed_value);
  uint64_t* slots = slots_.data();
  if (slots[at] == mixed_value) return false;
  size_t end = at;
  while (slots[end] != 0) ++end;
  if (end == total_ - 1) {
    lengthen_tail();
    slots = slots_.data();
  }
  shift_up(slots, at, end);
  slots[at] = mixed_value;
  ++size_;
  return true;
}

bool HashSet::erase(uint64_t value) {
  if (value == 0) return std::exchange(has_zero_, false);
  if (capacity_ == 0) return false;
  const uint64_t m = mixed(value);
  uint64_t* slots = slots_.data();
  size_t gap = probe(m);
  if (slots[gap] != m) return false;
  // The rest of the run moves down by one as long as each value stays at or
  // above its home; in sorted order, none after the first that cannot may.
  while (slots[gap + 1] != 0 && home_of(slots[gap + 1]) <= gap) {
    slots[gap] = slots[gap + 1];
    ++gap;
  }
  slots[gap] = 0;
  --size_;
  return true;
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
  if (over_load(n, capacity)) capacity = n + n / 3 + 1;
  if (capacity > capacity_) grow_to(capacity);
}

void HashSet::lengthen_tail() {
  slots_.grow(total_ + tail_for(capacity_));
  total_ = slots_.slots();
}

// Grows in place. With homes proportional to the number of homes, a value's
// new home is at least its old home times the growth, so nearly every
// value's new place lies at or above its old one. Taken from the top down,
// in descending order, each value goes to its new home, ahead of the larger
// values placed so far, above every value not moved yet. The few whose new
// home lies below their old place (near the bottom) wait, and are inserted
// when all others are placed.
void HashSet::grow_to(size_t capacity) {
  const size_t old_total = total_;
  slots_.grow(capacity + tail_for(capacity));
  capacity_ = capacity;
  total_ = slots_.slots();
  if (size_ == 0) return;
  uint64_t* slots = slots_.data();
  std::vector<uint64_t> later;
  for (size_t p = old_total - 1; p-- > 0;) {  // the old last slot is empty
    uint64_t m = slots[p];
    if (m == 0) continue;
    slots[p] = 0;
    size_t home = home_of(m);
    if (home < p) {
      later.push_back(m);
      continue;
    }
    if (slots[home] != 0) {
      size_t end = home + 1;
      while (slots[end] != 0) ++end;
      if (end == total_ - 1) {
        later.push_back(m);
        continue;
      }
      shift_up(slots, home, end);
    }
    slots[home] = m;
  }
  size_ -= later.size();
  for (uint64_t m : later) place(m);
}

}  // namespace sumspool
