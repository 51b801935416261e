// HashSet: an open-addressing set of 64-bit row hashes. One flat array of
// 8-byte slots with linear probing, so a file's duplicate test costs no
// allocation per row and about 13 bytes per distinct hash at scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sumspool {

class HashSet {
 public:
  HashSet() = default;
  HashSet(HashSet&&) noexcept = default;
  HashSet& operator=(HashSet&&) noexcept = default;

  bool contains(uint64_t value) const;
  // False when the value was already present.
  bool insert(uint64_t value);
  // Inserts many values; an empty set is built by HashSetBuilder.
  void insert_all(const uint64_t* values, size_t n);
  // Makes room for `n` values without further growth.
  void reserve(size_t n);

  size_t size() const { return size_ + (has_zero_ ? 1 : 0); }
  // Bytes held by the slot array.
  size_t memory_bytes() const { return capacity_ * sizeof(uint64_t); }

 private:
  friend class HashSetBuilder;

  // Slots hold each value times an odd constant: a one-to-one mix that
  // spreads values that are not hashes (small counts, shifted ones) evenly,
  // keeps 0 for an empty slot (the value 0 itself is kept in `has_zero_`),
  // and whose top bits are the home slot.
  static uint64_t mixed(uint64_t value) { return value * 0x9E3779B97F4A7C15ULL; }
  size_t home_of(uint64_t mixed_value) const { return mixed_value >> shift_; }
  void grow_to(size_t capacity);
  void place(uint64_t mixed_value);
  // Inserts a non-zero mixed value, growing the table when needed.
  bool insert_mixed(uint64_t mixed_value);
  // Inserts into a table known to have room; true when added.
  bool insert_unchecked(uint64_t mixed_value);

  // Frees the slot array the way it was allocated.
  struct FreeSlots {
    size_t mapped_bytes;  // value-initialized to 0; else the table's own mapping
    void operator()(uint64_t* p) const;
  };
  using Slots = std::unique_ptr<uint64_t[], FreeSlots>;
  static Slots allocate_zeroed(size_t capacity);

  Slots slots_;
  size_t capacity_ = 0;  // a power of two, or 0
  int shift_ = 64;
  size_t size_ = 0;  // non-zero values stored
  bool has_zero_ = false;
};

}  // namespace sumspool
