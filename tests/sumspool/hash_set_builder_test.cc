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

// Large enough for the partitioned build: the builder fills the table in
// regions of 4096 slots.
constexpr size_t kValues = 200000;
constexpr uint64_t kRegionSlots = 4096;
// The table the builder makes for kValues.
const uint64_t kTableSlots = HashSetBuilder(kValues).capacity();

// A value whose home slot in that table is `slot`: the set multiplies by an
// odd constant, so its inverse leads back from any product, and a home is
// the high half of the product with the capacity.
uint64_t homed_at(uint64_t slot, uint64_t low_bits) {
  uint64_t inverse = 0x9E3779B97F4A7C15ULL;  // Newton's iteration doubles the correct bits
  for (int i = 0; i < 5; ++i) inverse *= 2 - 0x9E3779B97F4A7C15ULL * inverse;
  const unsigned __int128 one = static_cast<unsigned __int128>(1) << 64;
  uint64_t first = static_cast<uint64_t>((slot * one + kTableSlots - 1) / kTableSlots);
  uint64_t span = static_cast<uint64_t>(one / kTableSlots) - 1;
  return (first + low_bits % span) * inverse;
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
    {"runs at the very bottom, and at the top running into the tail and past its end",
     [](std::mt19937_64& rng, std::vector<uint64_t>& v) {
       for (int i = 0; i < 300; ++i) v.push_back(homed_at(kTableSlots - 1 - i % 4, rng()));
       for (int i = 0; i < 1500; ++i) v.push_back(homed_at(kTableSlots - 1, rng()));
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
    std::shuffle(values.begin(), values.end(), rng);

    HashSetBuilder builder(values.size());
    for (size_t at = 0, step = 1; at < values.size(); at += step, step = step * 3 % 5000 + 1) {
      builder.add(values.data() + at, std::min(step, values.size() - at));
    }
    HashSet built = builder.finish();
    ASSERT_EQ(built.capacity(), kTableSlots);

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
