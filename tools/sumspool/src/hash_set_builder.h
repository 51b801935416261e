// HashSetBuilder: builds a HashSet from many values that arrive in chunks
// (an index file read piece by piece, or a rebuilt list) without touching
// the table at random. Values are first partitioned by the region of the
// table that holds their home slot, then each region is filled while it
// sits in cache. Repeated values collapse as they do under insert().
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
  // The finished set; the builder is spent.
  HashSet finish();

 private:
  // A cache line of values bound for one region's staging area.
  struct alignas(64) Line {
    uint64_t values[8];
  };

  uint64_t* staging_area(size_t region);
  void stage_rest(size_t region);
  void fill_region(size_t region, std::vector<uint64_t>& later, std::vector<uint64_t>& wrapped);

  HashSet set_;
  // Regions are used only for tables too large for the cache; smaller sets
  // take plain inserts.
  bool partitioned_ = false;
  size_t regions_ = 0;
  int region_shift_ = 64;
  // Region r's values are staged in the slots of region r - 1 (region 0's
  // in `first_staging_`), so region r can be filled, top region first,
  // without moving its own values out of the way.
  std::vector<uint64_t> first_staging_;
  std::vector<uint32_t> staged_;  // values staged per region
  std::vector<Line> pending_;     // per region, values not yet staged
  std::vector<uint8_t> pending_count_;
  std::vector<uint64_t> overflow_;  // values whose staging area was full
};

}  // namespace sumspool
