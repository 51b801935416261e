// HashSet: an open-addressing set of 64-bit row hashes that holds at most
// 16 bytes per value at any size, while it grows too.
//
// One flat array of 8-byte slots, probed linearly. A value's home slot is
// the high half of (mixed value x number of homes), so any table size works
// and homes keep the order of the values. The table keeps its values in
// ascending order (ordered linear probing): a lookup stops at the first slot
// holding a larger value or none, so a miss costs about what a hit does,
// about one cache line even at a load of 3/4. Runs never wrap around; a
// short tail of slots after the last home takes the end of the last run,
// and its last slot stays empty to end every probe.
//
// The table grows by a factor of 1.4 at a load of 3/4: right after a growth
// it holds 8 x 1.4 / 0.75 = 15 bytes per value, and less until the next.
// It grows in place: the array is extended (large arrays move their pages,
// SlotMemory), then every value is moved from the top down to its new
// place, which lies at or above its old one, so no second table is held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "slot_memory.h"

namespace sumspool {

class HashSet {
 public:
  HashSet() = default;
  // A moved-from set is empty.
  HashSet(HashSet&& other) noexcept;
  HashSet& operator=(HashSet&& other) noexcept;

  bool contains(uint64_t value) const;
  // False when the value was already present.
  bool insert(uint64_t value);
  // False when the value was not present.
  bool erase(uint64_t value);
  // Inserts many values; an empty set is built by HashSetBuilder.
  void insert_all(const uint64_t* values, size_t n);
  // Makes room for `n` values without further growth.
  void reserve(size_t n);

  size_t size() const { return size_ + (has_zero_ ? 1 : 0); }
  // Home slots; the tail comes on top.
  size_t capacity() const { return capacity_; }
  // Bytes held by the slot array.
  size_t memory_bytes() const { return slots_.bytes(); }

 private:
  friend class HashSetBuilder;

  // Slots hold each value times an odd constant: a one-to-one mix that
  // spreads values that are not hashes (small counts, shifted ones) evenly
  // and keeps 0 for an empty slot (the value 0 itself is kept in `has_zero_`).
  static uint64_t mixed(uint64_t value) { return value * 0x9E3779B97F4A7C15ULL; }
  size_t home_of(uint64_t mixed_value) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(mixed_value) * capacity_) >> 64);
  }
  // The slot where a probe for `mixed_value` stops: the value itself, a
  // larger one, or an empty slot.
  size_t probe(uint64_t mixed_value) const;
  // Resizes to `capacity` homes, keeping every value.
  void grow_to(size_t capacity);
  // Makes the tail longer, for a run that reached its end; no value moves.
  void lengthen_tail();
  // Inserts a non-zero mixed value, growing the table when needed.
  bool insert_mixed(uint64_t mixed_value);
  // The same in a table with homes enough; true when added.
  bool place(uint64_t mixed_value);

  SlotMemory slots_;
  size_t capacity_ = 0;  // home slots
  size_t total_ = 0;     // slots in use: homes, tail, and the empty last slot
  size_t size_ = 0;      // non-zero values stored
  bool has_zero_ = false;
};

}  // namespace sumspool
