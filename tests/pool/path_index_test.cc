// The pool's path index against a plain map: after any run of inserts and
// erases, every path finds exactly its own entry, and no other path finds
// any. Small tables make long probe runs, wrapped around the end, whose
// gaps the erases must close.
#include "toolkit/path_index.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entry = std::pair<const std::string, int>;
using Index = toolkit::PathIndex<Entry>;

void insert(Index& index, Entry& entry) {
  index.reserve_one();
  index.insert(&entry, toolkit::path_index_hash(entry.first));
}

Entry* find(const Index& index, std::string_view path) {
  return index.find(path, toolkit::path_index_hash(path));
}

TEST(PathIndexTest, FindsEachLiveEntryAfterRandomInsertsAndErases) {
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) paths.push_back("out/part" + std::to_string(i) + ".ndjson");
  // Lengths around the word size, where the hash reads its tail differently.
  for (const char* p : {"", "a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghijklmnop", "abcdefghijklmnopq"})
    paths.push_back(p);
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Index index;
    std::map<std::string, std::unique_ptr<Entry>> live;
    for (int step = 0; step < 4000; ++step) {
      const std::string& path = paths[rng() % paths.size()];
      auto it = live.find(path);
      if (it == live.end()) {
        auto entry = std::make_unique<Entry>(path, step);
        insert(index, *entry);
        live.emplace(path, std::move(entry));
      } else if (rng() % 3 != 0) {
        index.erase(it->second.get());
        live.erase(it);
      }
      if (step % 7 == 0 && rng() % 50 == 0) {
        index.clear();
        live.clear();
      }
      ASSERT_EQ(index.size(), live.size());
      for (const std::string& p : paths) {
        auto want = live.find(p);
        ASSERT_EQ(find(index, p), want == live.end() ? nullptr : want->second.get()) << p << " step " << step;
      }
    }
  }
}

TEST(PathIndexTest, ErasingAnEntryItDoesNotHoldChangesNothing) {
  Index index;
  Entry a("a", 1), b("b", 2), stranger("a", 3);
  insert(index, a);
  insert(index, b);
  index.erase(&stranger);  // same path, other entry
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(find(index, "a"), &a);
  EXPECT_EQ(find(index, "b"), &b);
  Index empty;
  empty.erase(&a);
  EXPECT_EQ(find(empty, "a"), nullptr);
}

}  // namespace
