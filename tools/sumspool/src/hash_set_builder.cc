#include "hash_set_builder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sumspool {

namespace {

// Homes per region: 4096, so that a region's values sort in the L1 and L2
// caches, while the lines that collect values for every region still fit
// in L2 for tables of up to 128 MiB.
constexpr int kRegionBits = 12;
constexpr size_t kRegionSlots = size_t{1} << kRegionBits;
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

void store_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace

HashSetBuilder::HashSetBuilder(size_t expected) {
  // A little room beyond the expected values, so that the rows written
  // right after a load do not grow the table at once.
  set_.reserve(expected + expected / 16);
  if (set_.capacity_ < kPartitionMinSlots) return;
  partitioned_ = true;
  regions_ = (set_.capacity_ + kRegionSlots - 1) >> kRegionBits;
  // Region r stages in the slots of region r + 1, which must lie before the
  // table's last slot.
  first_spare_ = regions_;
  while (first_spare_ > 0 && (first_spare_ + 1) * kRegionSlots > set_.total_ - 1) --first_spare_;
  spare_.resize((regions_ - first_spare_) * kRegionSlots);
  staged_.assign(regions_, 0);
  pending_.resize(regions_);
  pending_count_.assign(regions_, 0);
  sorted_.resize(kRegionSlots);
  sorted_offsets_.resize(kRegionSlots);
  offsets_.resize(kRegionSlots);
  counts_.resize(kRegionSlots + 1);
}

uint64_t* HashSetBuilder::staging_area(size_t region) {
  if (region >= first_spare_) return spare_.data() + (region - first_spare_) * kRegionSlots;
  return set_.slots_.data() + (region + 1) * kRegionSlots;
}

void HashSetBuilder::add(const uint64_t* values, size_t n) {
  if (!partitioned_) {
    for (size_t k = 0; k < n; ++k) set_.insert(values[k]);
    return;
  }
  // Locals, so that the stores below do not make the compiler reload them.
  const unsigned __int128 capacity = set_.capacity_;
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
    size_t region = static_cast<size_t>((m * capacity) >> 64) >> kRegionBits;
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
    for (size_t region = 0; region < regions_; ++region) stage_rest(region);
    store_fence();
    for (size_t region = 0; region < regions_; ++region) fill_region(region);
    for (uint64_t m : overflow_) set_.insert_mixed(m);
  }
  return std::move(set_);
}

// Fills one region. Every region below it is final, and its staged values
// are taken out of the slots of the region above first, so its run may go
// on into those; not into the next staging area, which is still full.
void HashSetBuilder::fill_region(size_t region) {
  uint64_t* const slots = set_.slots_.data();
  uint64_t* staged = staging_area(region);
  const size_t n = staged_[region];
  const size_t base = region * kRegionSlots;

  // Sort by home: a counting sort on the home's place in the region. Equal
  // homes are then sorted by value, which leaves repeats side by side; all
  // else is in order already, since homes follow the order of the values.
  uint16_t* offsets = offsets_.data();
  uint32_t* counts = counts_.data();
  std::memset(counts, 0, counts_.size() * sizeof(uint32_t));
  for (size_t k = 0; k < n; ++k) {
    __builtin_prefetch(staged + k + 64);
    size_t offset = set_.home_of(staged[k]) - base;
    offsets[k] = static_cast<uint16_t>(offset);
    ++counts[offset + 1];
  }
  for (size_t i = 1; i <= kRegionSlots; ++i) counts[i] += counts[i - 1];
  uint64_t* sorted = sorted_.data();
  uint16_t* sorted_offsets = sorted_offsets_.data();
  for (size_t k = 0; k < n; ++k) {
    uint32_t at = counts[offsets[k]]++;
    sorted[at] = staged[k];
    sorted_offsets[at] = offsets[k];
  }
  if (region < first_spare_) std::memset(staged, 0, n * sizeof(uint64_t));
  for (size_t k = 1; k < n; ++k) {
    uint64_t value = sorted[k];
    if (sorted[k - 1] <= value) continue;
    size_t j = k;
    for (; j > 0 && sorted[j - 1] > value; --j) sorted[j] = sorted[j - 1];
    sorted[j] = value;
  }

  // Each value at its home, or right after the value before it.
  const size_t limit = region + 1 < first_spare_ ? (region + 2) * kRegionSlots : set_.total_ - 1;
  size_t next = next_slot_;
  size_t placed = 0;
  uint64_t previous = 0;
  for (size_t k = 0; k < n; ++k) {
    uint64_t value = sorted[k];
    if (value == previous) continue;
    previous = value;
    size_t at = std::max(next, base + sorted_offsets[k]);
    if (at >= limit) {
      overflow_.push_back(value);
      continue;
    }
    slots[at] = value;
    next = at + 1;
    ++placed;
  }
  next_slot_ = next;
  set_.size_ += placed;
}

}  // namespace sumspool
