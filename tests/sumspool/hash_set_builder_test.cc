/*
 * Checks that a hash set built in bulk holds exactly the values that inserting them one at a time
 * would give. Each workload adds values aimed at a difficult spot of the table, random values fill
 * the list up, and the shuffled result goes to the builder in batches of uneven size. The finished
 * set is compared with a standard set and then has to take ordinary inserts. A last test feeds the
 * builder three times the values it was told to expect.
 */
#include "hash_set_builder.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using sumspool::HashSet;
using sumspool::HashSetBuilder;

// Large enough for the partitioned build: a table of 2^18 slots, which the
// builder fills in 64 regions of 4096 slots.
constexpr size_t kValues = 150000;
constexpr int kTableBits = 18;
// 262144 slots, so 150000 distinct values fill about 57 percent of the table.
constexpr uint64_t kTableSlots = uint64_t{1} << kTableBits;
constexpr uint64_t kRegionSlots = 4096;

// A value whose home slot in that table is `slot`: the set multiplies by an
// odd constant, so its inverse leads back from any product.
uint64_t homed_at(uint64_t slot, uint64_t low_bits) {
  // An odd number is its own inverse modulo 8, so the start is right in 3 bits. Five rounds give
  // 6, 12, 24, 48 and 96 bits, which covers all 64.
  uint64_t inverse = 0x9E3779B97F4A7C15ULL;  // Newton's iteration doubles the correct bits
  for (int i = 0; i < 5; ++i) inverse *= 2 - 0x9E3779B97F4A7C15ULL * inverse;
  uint64_t low_mask = (uint64_t{1} << (64 - kTableBits)) - 1;
  // The home slot is the top 18 bits of the product, so the slot must be below 2^18. The other 46
  // bits are free, which gives many different values for one slot.
  return ((slot << (64 - kTableBits)) | (low_bits & low_mask)) * inverse;
}

struct Workload {
  std::string name;
  std::function<void(std::mt19937_64&, std::vector<uint64_t>&)> add;
};

// Each workload tops up random values to kValues; some crowd one spot.
const Workload kWorkloads[] = {
    {"random values, many repeated, and zero",
     [](std::mt19937_64& rng, std::vector<uint64_t>& v) {
       // The zero also keeps the list from being empty when the next line takes a remainder by its
       // size.
       v.push_back(0);
       for (int i = 0; i < 40000; ++i) v.push_back(rng() % 3 == 0 ? v[rng() % v.size()] : rng());
     }},
    {"one region holds more than its staging area, repeats among the excess",
     [](std::mt19937_64& rng, std::vector<uint64_t>& v) {
       // 8192 values share 700 home slots at the start of region 5. That is twice what the region
       // can hold, so the excess has to go elsewhere.
       for (uint64_t i = 0; i < 2 * kRegionSlots; ++i) {
         v.push_back(homed_at(5 * kRegionSlots + i % 700, rng()));
       }
       for (int i = 0; i < 3000; ++i) v.push_back(v[rng() % v.size()]);
     }},
    {"clusters run across region boundaries",
     [](std::mt19937_64& rng, std::vector<uint64_t>& v) {
       // Takes the boundaries before regions 1, 8, 15 and so on up to 57. Forty values share the
       // last three slots before each, so most of them must move on.
       for (uint64_t r = 1; r < kTableSlots / kRegionSlots; r += 7) {
         for (int i = 0; i < 40; ++i) v.push_back(homed_at(r * kRegionSlots - 1 - i % 3, rng()));
       }
     }},
    {"a cluster at the top of the table wraps to the bottom",
     [](std::mt19937_64& rng, std::vector<uint64_t>& v) {
       for (int i = 0; i < 300; ++i) v.push_back(homed_at(kTableSlots - 1 - i % 4, rng()));
       // These values have their homes at slots 0 and 1, where the values pushed off the top end
       // up as well.
       for (int i = 0; i < 50; ++i) v.push_back(homed_at(i % 2, rng()));
       for (int i = 0; i < 100; ++i) v.push_back(v[rng() % v.size()]);
     }},
};

TEST(HashSetBuilder, AgreesWithOneByOneInsertion) {
  for (const Workload& workload : kWorkloads) {
    SCOPED_TRACE(workload.name);
    std::mt19937_64 rng(11);
    std::vector<uint64_t> values;
    workload.add(rng, values);
    while (values.size() < kValues) values.push_back(rng());
    // Spreads the crowded values and the repeats over many add() calls.
    std::shuffle(values.begin(), values.end(), rng);

    HashSetBuilder builder(values.size());
    // Batch sizes run 1, 4, 13, 40, 121 and on, staying within 1 to 5000; the last one is cut to
    // what is left.
    for (size_t at = 0, step = 1; at < values.size(); at += step, step = step * 3 % 5000 + 1) {
      builder.add(values.data() + at, std::min(step, values.size() - at));
    }
    HashSet built = builder.finish();
    // The workloads aim at slots of a table of exactly this size; with another size they would
    // miss their spots.
    ASSERT_EQ(built.memory_bytes(), kTableSlots * sizeof(uint64_t));

    std::unordered_set<uint64_t> reference(values.begin(), values.end());
    EXPECT_EQ(built.size(), reference.size());
    for (uint64_t v : values) ASSERT_TRUE(built.contains(v)) << v;
    for (int i = 0; i < 20000; ++i) {
      uint64_t probe = rng();
      ASSERT_EQ(built.contains(probe), reference.contains(probe)) << probe;
    }
    // The built table takes further inserts like any other.
    for (uint64_t v : values) ASSERT_FALSE(built.insert(v));
    uint64_t fresh = homed_at(kTableSlots - 1, 12345);
    // The value may already be present by chance, so the expected result comes from the reference
    // set.
    EXPECT_EQ(built.insert(fresh), !reference.contains(fresh));
    EXPECT_TRUE(built.contains(fresh));
  }
}

TEST(HashSetBuilder, MoreValuesThanExpectedStillFit) {
  std::vector<uint64_t> values;
  // Multiplying by an odd constant maps different numbers to different values, so all 450000 are
  // distinct. They exceed the 262144 slots used for kValues, so the table has to become larger.
  for (uint64_t i = 1; i <= 3 * kValues; ++i) values.push_back(i * 0x2545F4914F6CDD1DULL);
  HashSetBuilder builder(kValues);
  builder.add(values.data(), values.size());
  HashSet built = builder.finish();
  EXPECT_EQ(built.size(), values.size());
  for (uint64_t v : values) ASSERT_TRUE(built.contains(v));
}

}  // namespace
