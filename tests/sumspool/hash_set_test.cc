#include "hash_set.h"

#include <random>
#include <unordered_set>

#include <gtest/gtest.h>

namespace {

using sumspool::HashSet;

TEST(HashSet, ZeroAndAllOnesAreOrdinaryValues) {
  HashSet set;
  EXPECT_FALSE(set.contains(0));
  EXPECT_TRUE(set.insert(0));
  EXPECT_FALSE(set.insert(0));
  EXPECT_TRUE(set.contains(0));
  EXPECT_FALSE(set.contains(~0ULL));
  EXPECT_TRUE(set.insert(~0ULL));
  EXPECT_TRUE(set.contains(~0ULL));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.erase(0));
  EXPECT_FALSE(set.erase(0));
  EXPECT_FALSE(set.contains(0));
  EXPECT_TRUE(set.contains(~0ULL));
}

// A value whose mixed form is `m`: the set multiplies by an odd constant,
// whose inverse leads back. Mixed forms near 0 and near 2^64 have their home
// at the bottom and at the top of a table of any size.
uint64_t with_mixed(uint64_t m) {
  uint64_t inverse = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 5; ++i) inverse *= 2 - 0x9E3779B97F4A7C15ULL * inverse;
  return m * inverse;
}

// Inserts and erases checked against a node-based set across many growths.
struct Workload {
  const char* name;
  uint64_t (*value)(std::mt19937_64& rng, int i);
};
const Workload kWorkloads[] = {
    // Values sharing low or high bits stress the probing.
    {"random values, many repeated",
     [](std::mt19937_64& rng, int i) { return (i % 3 == 0) ? (rng() % 5000) << 40 : rng() % 150000; }},
    // Runs at the very bottom and the very top of the table at every size;
    // the top one is longer than a small table's tail. Growth, erase and a
    // longer tail must all keep them.
    {"values homed at the very top and bottom",
     [](std::mt19937_64& rng, int i) {
       if (i % 8 != 0) return rng() % 100000;
       uint64_t near = rng() % 300;
       return with_mixed(i % 16 == 0 ? ~near : near + 1);
     }},
};

TEST(HashSet, AgreesWithReferenceSetAcrossGrowthAndErase) {
  for (const Workload& workload : kWorkloads) {
    SCOPED_TRACE(workload.name);
    std::mt19937_64 rng(7);
    HashSet set;
    std::unordered_set<uint64_t> reference;
    for (int i = 0; i < 200000; ++i) {
      uint64_t v = workload.value(rng, i);
      if (i % 5 == 4) {
        ASSERT_EQ(set.erase(v), reference.erase(v) == 1);
      } else {
        ASSERT_EQ(set.insert(v), reference.insert(v).second);
      }
    }
    EXPECT_EQ(set.size(), reference.size());
    for (uint64_t v : reference) ASSERT_TRUE(set.contains(v));
    for (int i = 0; i < 20000; ++i) {
      uint64_t v = workload.value(rng, i);
      ASSERT_EQ(set.contains(v), reference.count(v) == 1);
    }
    // Emptied again, value by value.
    for (uint64_t v : reference) ASSERT_TRUE(set.erase(v));
    EXPECT_EQ(set.size(), 0u);
    for (uint64_t v : reference) ASSERT_FALSE(set.contains(v));
  }
}

// Past a few MiB the table is a mapping of its own that grows by moving its
// pages to a new place: every value must come along.
TEST(HashSet, ValuesSurviveGrowthOfALargeTable) {
  constexpr uint64_t kValues = 800000;  // a table of about 11 MiB
  HashSet set;
  for (uint64_t i = 1; i <= kValues; ++i) ASSERT_TRUE(set.insert(i * 0x2545F4914F6CDD1DULL));
  EXPECT_EQ(set.size(), kValues);
  for (uint64_t i = 1; i <= kValues; ++i) ASSERT_TRUE(set.contains(i * 0x2545F4914F6CDD1DULL)) << i;
  EXPECT_FALSE(set.contains((kValues + 1) * 0x2545F4914F6CDD1DULL));
}

TEST(HashSet, BulkInsertMatchesOneByOne) {
  std::vector<uint64_t> values;
  // 50000 values below 30000 must contain repeats, and 30001 can never be among them.
  for (uint64_t i = 0; i < 50000; ++i) values.push_back((i * 2654435761u) % 30000);
  HashSet bulk;
  bulk.insert_all(values.data(), values.size());
  HashSet single;
  for (uint64_t v : values) single.insert(v);
  EXPECT_EQ(bulk.size(), single.size());
  for (uint64_t v : values) ASSERT_TRUE(bulk.contains(v));
  EXPECT_FALSE(bulk.contains(30001));
}

TEST(HashSet, ReservedSetDoesNotGrow) {
  HashSet set;
  set.reserve(1000);
  size_t bytes = set.memory_bytes();
  for (uint64_t v = 1; v <= 1000; ++v) set.insert(v * 0x100000001ULL);
  EXPECT_EQ(set.memory_bytes(), bytes);
  // 2048 slots of 8 bytes, for example, take 16384 bytes, which the integer division turns into
  // 16.
  EXPECT_LE(bytes / 1000, 16u);
}

}  // namespace
