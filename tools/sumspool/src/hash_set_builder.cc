#include "hash_set_builder.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sumspool {

namespace {

// Slots per region: 32 KiB, so the region being filled stays in the L1
// cache, while the lines that collect values for every region still fit
// in L2 for tables of up to 128 MiB.
constexpr int kRegionBits = 12;
constexpr size_t kRegionSlots = size_t{1} << kRegionBits;
// Slots tried without a branch from each value's home before probing on.
constexpr size_t kDirectTries = 4;
// Tables below this size fit in the cache: plain inserts are as fast.
constexpr size_t kPartitionMinSlots = size_t{1} << 18;

// Writes one whole cache line without reading the destination first: the
// table is far larger than the cache and is read back only much later.
void store_line(uint64_t* dst, const uint64_t* src) {
#if defined(__SSE2__)
  for (int i = 0; i < 4; ++i) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst) + i,
                     _mm_load_si128(reinterpret_cast<const __m128i*>(src) + i));
  }
#else
  std::memcpy(dst, src, 8 * sizeof(uint64_t));
#endif
}

// The slot's new content: `value` when the slot is free, else what it holds.
// Written as arithmetic so that no branch, mispredicted a quarter of the
// time, stands in the fill loops.
inline uint64_t take_if_free(uint64_t held, uint64_t value) {
  return held | (value & (uint64_t{0} - static_cast<uint64_t>(held == 0)));
}

void store_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace

HashSetBuilder::HashSetBuilder(size_t expected) {
  set_.reserve(expected);
  if (set_.capacity_ < kPartitionMinSlots) return;
  partitioned_ = true;
  regions_ = set_.capacity_ >> kRegionBits;
  region_shift_ = set_.shift_ + kRegionBits;
  first_staging_.resize(kRegionSlots);
  staged_.assign(regions_, 0);
  pending_.resize(regions_);
  pending_count_.assign(regions_, 0);
}

uint64_t* HashSetBuilder::staging_area(size_t region) {
  return region == 0 ? first_staging_.data() : set_.slots_.get() + (region - 1) * kRegionSlots;
}

void HashSetBuilder::add(const uint64_t* values, size_t n) {
  if (!partitioned_) {
    for (size_t k = 0; k < n; ++k) set_.insert(values[k]);
    return;
  }
  // Locals, so that the stores below do not make the compiler reload them.
  const int shift = region_shift_;
  uint8_t* counts = pending_count_.data();
  Line* lines = pending_.data();
  uint32_t* staged = staged_.data();
  for (size_t k = 0; k < n; ++k) {
    uint64_t value = values[k];
    if (value == 0) {
      set_.has_zero_ = true;
      continue;
    }
    uint64_t m = HashSet::mixed(value);
    size_t region = m >> shift;
    uint8_t count = counts[region];
    lines[region].values[count] = m;
    if (count < 7) {
      counts[region] = count + 1;
      continue;
    }
    counts[region] = 0;
    if (staged[region] < kRegionSlots) {
      store_line(staging_area(region) + staged[region], lines[region].values);
      staged[region] += 8;
    } else {
      overflow_.insert(overflow_.end(), lines[region].values, lines[region].values + 8);
    }
  }
}

// The last, partial line of a region; whole lines stay aligned to 8 slots.
void HashSetBuilder::stage_rest(size_t region) {
  size_t n = pending_count_[region];
  const uint64_t* values = pending_[region].values;
  if (staged_[region] + n > kRegionSlots) {
    overflow_.insert(overflow_.end(), values, values + n);
    return;
  }
  std::memcpy(staging_area(region) + staged_[region], values, n * sizeof(uint64_t));
  staged_[region] += static_cast<uint32_t>(n);
}

HashSet HashSetBuilder::finish() {
  if (partitioned_) {
    for (size_t region = 0; region < regions_; ++region) {
      stage_rest(region);
    }
    store_fence();
    std::vector<uint64_t> later(kRegionSlots);
    std::vector<uint64_t> wrapped;
    for (size_t region = regions_; region-- > 0;) fill_region(region, later, wrapped);
    for (uint64_t m : wrapped) set_.insert_mixed(m);
    for (uint64_t m : overflow_) set_.insert_mixed(m);
  }
  return std::move(set_);
}

// Fills one region from its staged (mixed) values. Every region above it is final,
// so probes may run on into them, and the region's own slots hold only the
// values staged for the region above, which are placed by now.
void HashSetBuilder::fill_region(size_t region, std::vector<uint64_t>& later,
                                 std::vector<uint64_t>& wrapped) {
  uint64_t* slots = set_.slots_.get();
  const size_t capacity = set_.capacity_;
  if (region + 1 < regions_) std::memset(slots + region * kRegionSlots, 0, kRegionSlots * sizeof(uint64_t));
  const uint64_t* staged = staging_area(region);
  const size_t n = staged_[region];
  size_t placed = 0;

  // Most home slots are still free: try each once, without a branch.
  size_t waiting = 0;
#pragma GCC unroll 4
  for (size_t k = 0; k < n; ++k) {
    uint64_t value = staged[k];
    size_t home = set_.home_of(value);
    uint64_t held = slots[home];
    slots[home] = take_if_free(held, value);
    placed += held == 0;
    later[waiting] = value;
    waiting += held != 0 && held != value;
  }
  // The next slots, likewise, for those whose slot was taken by another
  // value; they may lie in the region above, never past the table's end.
  for (size_t offset = 1; offset < kDirectTries; ++offset) {
    size_t still = 0;
    for (size_t k = 0; k < waiting; ++k) {
      uint64_t value = later[k];
      size_t slot = set_.home_of(value) + offset;
      if (slot >= capacity) {
        later[still++] = value;
        continue;
      }
      uint64_t held = slots[slot];
      slots[slot] = take_if_free(held, value);
      placed += held == 0;
      later[still] = value;
      still += held != 0 && held != value;
    }
    waiting = still;
  }
  // The few left probe on. A probe that would wrap to the bottom of the
  // table, not filled yet, waits until every region is.
  for (size_t k = 0; k < waiting; ++k) {
    uint64_t value = later[k];
    for (size_t i = set_.home_of(value);;) {
      if (slots[i] == value) break;
      if (slots[i] == 0) {
        slots[i] = value;
        ++placed;
        break;
      }
      if (++i == capacity) {
        wrapped.push_back(value);
        break;
      }
    }
  }
  set_.size_ += placed;
}

}  // namespace sumspool
