// HashSetBuilder: builds a HashSet from many values that arrive in chunks
// (an index file read piece by piece) without touching the table at random.
// Values are first partitioned by the region of the table that holds their
// home, each region's values staged in the slots of the region above it;
// then the regions are filled from the bottom up, each one's values sorted
// by their homes and written in order, which is the table's own layout.
// Repeated values collapse as they do under insert().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hash_set.h"

namespace sumspool {

class HashSetBuilder {
 public:
  // Sized for `expected` values, repeats included; more are accepted.
  explicit HashSetBuilder(size_t expected);
  HashSetBuilder(const HashSetBuilder&) = delete;
  HashSetBuilder& operator=(const HashSetBuilder&) = delete;

  void add(const uint64_t* values, size_t n);
  // Home slots of the table being built.
  size_t capacity() const { return set_.capacity(); }
  // The finished set; the builder is spent.
  HashSet finish();

 private:
  // A cache line of values bound for one region's staging area.
  struct alignas(64) Line {
    uint64_t values[8];
  };

  uint64_t* staging_area(size_t region);
  void stage_rest(size_t region);
  void fill_region(size_t region);

  HashSet set_;
  // Regions are used only for tables too large for the cache; smaller sets
  // take plain inserts.
  bool partitioned_ = false;
  size_t regions_ = 0;  // the last one may hold fewer homes
  // Regions from this one on have no region above them in the table to
  // stage in; they stage in `spare_`.
  size_t first_spare_ = 0;
  std::vector<uint64_t> spare_;
  std::vector<uint32_t> staged_;  // values staged per region
  std::vector<Line> pending_;     // per region, values not yet staged
  std::vector<uint8_t> pending_count_;
  std::vector<uint64_t> overflow_;  // values whose staging area or place ran out
  // The fill: one region's values sorted with their homes' places in the
  // region, and the first slot not yet used.
  std::vector<uint64_t> sorted_;
  std::vector<uint16_t> sorted_offsets_;
  std::vector<uint16_t> offsets_;
  std::vector<uint32_t> counts_;
  size_t next_slot_ = 0;
};

}  // namespace sumspool
