/*
 * Checks the set of 64-bit hashes against plain expectations and a standard set: special values,
 * growth under many repeats, bulk insertion and reserved capacity. insert() reports whether the
 * value was new, and the tests compare that answer as well as the final content.
 */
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
}

// Random values with many repeats, checked against a node-based set across
// several growths; values sharing low bits stress the probing.
TEST(HashSet, AgreesWithReferenceSetAcrossGrowth) {
  std::mt19937_64 rng(7);
  HashSet set;
  std::unordered_set<uint64_t> reference;
  for (int i = 0; i < 200000; ++i) {
    // A third of the values are multiples of 2^40, whose low 40 bits are all zero.
    uint64_t v = (i % 3 == 0) ? (rng() % 5000) << 40 : rng() % 150000;
    EXPECT_EQ(set.insert(v), reference.insert(v).second);
  }
  EXPECT_EQ(set.size(), reference.size());
  for (uint64_t v : reference) ASSERT_TRUE(set.contains(v));
  for (int i = 0; i < 10000; ++i) {
    // Inserted values stay below 2^53, so setting the top bit makes each of these probes a miss.
    uint64_t v = rng() | (1ULL << 63);
    EXPECT_EQ(set.contains(v), reference.count(v) == 1);
  }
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
