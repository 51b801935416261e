// The pool's decisions, with a handle that records what is done to it and a
// clock that stands still, so that every time comparison is exact.
#include "toolkit/pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "manual_clock.h"

namespace {

using toolkit::Error;
using toolkit::Pool;
using toolkit::Result;
using toolkit::Status;
using toolkit::sys::MonoTime;

// What the handles did, in order, and which of them are to fail.
struct Journal {
  // Paths are compared as text in both sets below, so failing "a" does not fail "./a".
  std::vector<std::string> events;
  std::set<std::string> failing_opens;
  std::set<std::string> failing_flushes;
};
// Global because the static open() and the destructor have no other way to reach it. SetUp
// replaces it, so no events carry over between tests.
Journal journal;

struct FakeOptions {
  bool truncate = false;
};

// Stands in for a file as the pool's handle type and touches no file system; what happens to it
// can be read from the journal.
class FakeHandle {
 public:
  using Options = FakeOptions;
  static bool truncate_requested(const FakeOptions& opts) { return opts.truncate; }
  // The attempt is logged before its outcome is decided, so failed opens appear among the events
  // as well.
  static Result<FakeHandle> open(std::string_view path, const FakeOptions&, bool truncate_now) {
    std::string p(path);
    journal.events.push_back("open " + p + (truncate_now ? " truncate" : ""));
    if (journal.failing_opens.contains(p)) return Error("cannot open " + p);
    return FakeHandle(p);
  }

  // A new handle counts as used at the moment it was opened, which matters to tests that call
  // get() without marking the handle.
  explicit FakeHandle(std::string p) : path(std::move(p)), last_used(toolkit::sys::monotonic_now()) {}
  // Clears `live` in the source, so that only the last holder logs a close. Otherwise each move,
  // such as the one into the Result, would add a false "close" event.
  FakeHandle(FakeHandle&& other) noexcept
      : path(std::move(other.path)), last_used(other.last_used), live(other.live) {
    other.live = false;
  }
  ~FakeHandle() {
    if (live) journal.events.push_back("close " + path);
  }

  Status flush_before_close() {
    journal.events.push_back("flush " + path);
    if (journal.failing_flushes.contains(path)) return Error("flush of " + path + " failed");
    return Status::Ok();
  }

  std::string path;
  MonoTime last_used;
  bool live = true;
};

using FakePool = Pool<FakeHandle>;
using Events = std::vector<std::string>;

// Being a fixture member, the clock is in place before a test body creates a pool and outlives it.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { journal = Journal(); }

  // What a tool does with a row: get the file, then mark it used; the clock
  // then moves on by a millisecond.
  void use(FakePool& pool, const std::string& path, FakeOptions opts = {}) {
    // Opening can evict another file, so the events of one use() may include a flush and a close
    // of a different path.
    Result<FakeHandle*> handle = pool.get(path, opts);
    ASSERT_TRUE(handle.ok()) << handle.error().message();
    (*handle)->last_used = toolkit::sys::monotonic_now();
    clock.advance_ns(1000000);
  }

  // Paths come in the pool's own iteration order, which the tests ask for rather than assume.
  std::vector<std::string> open_paths(const FakePool& pool) {
    std::vector<std::string> paths;
    for (const auto& [path, handle] : pool) paths.push_back(path);
    return paths;
  }

  ManualClockEnv clock;
};

TEST_F(PoolTest, ZeroMaxOpenHoldsOneFile) {
  FakePool pool(0);
  // A limit of 0 is raised to 1, since get() has to return an open handle. The events show the old
  // file flushed and closed before the new one is opened.
  EXPECT_EQ(pool.max_open(), 1u);
  use(pool, "a");
  use(pool, "b");
  use(pool, "a");
  EXPECT_EQ(journal.events, (Events{"open a", "flush a", "close a", "open b", "flush b", "close b",
                                    "open a"}));
}

TEST_F(PoolTest, EvictsTheFileWhoseLastUseIsOldest) {
  FakePool pool(2);
  use(pool, "a");
  use(pool, "b");
  use(pool, "a");
  // Last uses are 2 ms for "a" and 1 ms for "b", counted from the start, so "b" goes. Eviction by
  // order of opening would have picked "a".
  use(pool, "c");
  EXPECT_EQ(journal.events, (Events{"open a", "open b", "flush b", "close b", "open c"}));
}

TEST_F(PoolTest, OpenHandleIsReturnedUntouched) {
  FakePool pool(4);
  FakeHandle* first = *pool.get("a", {});
  MonoTime opened = first->last_used;
  // Five seconds pass so that a get() which refreshed `last_used` would be noticed. Marking a
  // handle as used is left to the caller.
  clock.advance_ns(5000000000);
  Result<FakeHandle*> again = pool.get("a", {.truncate = true});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, first);
  EXPECT_EQ((*again)->last_used.sec, opened.sec);
  EXPECT_EQ(journal.events, (Events{"open a"}));
}

TEST_F(PoolTest, EqualLastUseEvictsTheFirstMetInMapOrder) {
  FakePool pool(3);
  // get() is called directly, not through use(), so the clock stands still and the three last-use
  // times are equal.
  for (const char* path : {"a", "b", "c"}) ASSERT_TRUE(pool.get(path, {}).ok());
  std::string first_met = pool.begin()->first;
  EXPECT_EQ(pool.lru_victim()->first, first_met);

  ASSERT_TRUE(pool.get("d", {}).ok());
  // Events 0 to 2 are the three opens, so index 3 is the first step of the eviction.
  EXPECT_EQ(journal.events[3], "flush " + first_met);
  EXPECT_EQ(pool.size(), 3u);
}

TEST_F(PoolTest, TruncatesOnlyOnTheFirstSuccessfulOpenOfAPath) {
  FakePool pool(1);
  FakeOptions truncate{.truncate = true};
  journal.failing_opens = {"a"};
  EXPECT_FALSE(pool.get("a", truncate).ok());
  journal.failing_opens.clear();
  use(pool, "a", truncate);   // the failed open did not count
  use(pool, "b", truncate);   // evicts a
  use(pool, "a", truncate);   // reopened after eviction: appends
  use(pool, "./a", truncate);  // another key for the same file: its own first open
  // The preceding use() moved the clock on by 1 ms, which is more than 0 whole milliseconds, so
  // "./a" is closed here.
  pool.close_idle(0);
  use(pool, "./a", truncate);  // reopened after idle close: appends
  ASSERT_TRUE(pool.close_all().ok());
  use(pool, "b", truncate);  // close_all forgets no path
  use(pool, "c");            // no truncation asked for

  Events opens;
  for (const std::string& e : journal.events)
    if (e.starts_with("open ")) opens.push_back(e);
  EXPECT_EQ(opens, (Events{"open a truncate", "open a truncate", "open b truncate", "open a",
                           "open ./a truncate", "open ./a", "open b", "open c"}));
}

TEST_F(PoolTest, FailedOpenOfANewPathStillClosesTheLeastRecentlyUsed) {
  FakePool pool(2);
  use(pool, "a");
  use(pool, "b");
  journal.failing_opens = {"c"};
  // Room is made before the open is tried, so the failure costs the pool "a" and leaves it one
  // file below its limit.
  Result<FakeHandle*> c = pool.get("c", {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "cannot open c");
  EXPECT_EQ(open_paths(pool), (std::vector<std::string>{"b"}));
  EXPECT_EQ(journal.events, (Events{"open a", "open b", "flush a", "close a", "open c"}));
}

TEST_F(PoolTest, FailingFlushOnEvictionIsIgnored) {
  FakePool pool(1);
  journal.failing_flushes = {"a"};
  use(pool, "a");
  use(pool, "b");
  // The close follows the failed flush and get() still succeeds: an eviction error is not passed
  // to the caller, who asked for another file.
  EXPECT_EQ(journal.events, (Events{"open a", "flush a", "close a", "open b"}));
  EXPECT_EQ(open_paths(pool), (std::vector<std::string>{"b"}));
}

// A flush that fails as the pool closes a handle reaches the caller once,
// with the path, whichever way the handle was closed; the pool decides
// exactly as it does when no one listens.
TEST_F(PoolTest, EachFailedFlushOfAClosedHandleIsHandedToTheCaller) {
  auto scenario = [&](bool listen) {
    journal = Journal();
    journal.failing_flushes = {"a", "b", "c"};
    std::vector<std::string> failures;
    auto on_failure = [&](std::string_view path, const Error& error) {
      failures.push_back(std::string(path) + ": " + error.message());
    };
    auto get = [&](FakePool& pool, const std::string& path) {
      Result<FakeHandle*> handle = listen ? pool.get(path, {}, on_failure) : pool.get(path, {});
      ASSERT_TRUE(handle.ok());
      (*handle)->last_used = toolkit::sys::monotonic_now();
      clock.advance_ns(1000000);
    };
    FakePool pool(2);
    get(pool, "a");
    get(pool, "b");
    get(pool, "c");  // evicts a
    if (listen)
      pool.close_idle(1, on_failure);  // b is 2 ms old, c 1 ms
    else
      pool.close_idle(1);
    get(pool, "d");
    Status closed = listen ? pool.close_all(on_failure) : pool.close_all();
    EXPECT_EQ(closed.message(), "flush of c failed");
    return std::make_pair(journal.events, failures);
  };
  auto [quiet_events, none] = scenario(false);
  auto [events, failures] = scenario(true);
  EXPECT_EQ(events, quiet_events);
  EXPECT_EQ(none, std::vector<std::string>{});
  EXPECT_EQ(failures, (std::vector<std::string>{"a: flush of a failed", "b: flush of b failed",
                                                "c: flush of c failed"}));
}

TEST_F(PoolTest, IdleMeansMoreWholeMillisecondsThanTheLimit) {
  struct Case {
    int64_t since_last_use_ns;
    unsigned __int128 limit_ms;
    bool closed;
  };
  // Elapsed time is cut to whole milliseconds and must exceed the limit: 1999999 ns is 1 ms, not
  // more than 1, so the file stays, while 2000000 ns is 2 ms and closes it.
  const Case cases[] = {
      {0, 0, false},
      {999999, 0, false},
      {1000000, 0, true},
      {1999999, 1, false},
      {2000000, 1, true},
      {30000999999, 30000, false},
      {30001000000, 30000, true},
      {-1, 0, false},  // last use after the reading of the clock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since_last_use_ns);
    journal = Journal();
    clock.set(100, 500000000);
    FakePool pool(4);
    FakeHandle* handle = *pool.get("f", {});
    // The -1 is only a marker. The handle is stamped 101 s against a clock at 100.5 s, and this
    // negative age must count as not idle instead of wrapping to a huge one.
    if (c.since_last_use_ns < 0)
      handle->last_used = {101, 0};
    else
      clock.advance_ns(c.since_last_use_ns);
    pool.close_idle(c.limit_ms);
    EXPECT_EQ(pool.size(), c.closed ? 0u : 1u);
    EXPECT_EQ(journal.events.back(), c.closed ? "close f" : "open f");
  }
}

TEST_F(PoolTest, IdleTestDoesNotOverflowSixtyFourBits) {
  constexpr unsigned __int128 kMaxLimit = UINT64_MAX;
  // 18446744073709551.615 s is exactly UINT64_MAX milliseconds.
  struct Case {
    int64_t nsec;
    bool closed;
  };
  // At .615999999 s the age is 18446744073709551615 whole milliseconds, equal to the limit, so the
  // file stays. One nanosecond later it is one more, which 64 bits would wrap to 0 and make the
  // file look fresh.
  for (Case c : {Case{615999999, false}, Case{616000000, true}}) {
    journal = Journal();
    clock.set(0, 0);
    FakePool pool(1);
    ASSERT_TRUE(pool.get("f", {}).ok());
    clock.set(18446744073709551, c.nsec);
    pool.close_idle(kMaxLimit);
    EXPECT_EQ(pool.size(), c.closed ? 0u : 1u) << c.nsec;
  }
  journal = Journal();
  clock.set(0, 0);
  FakePool pool(1);
  ASSERT_TRUE(pool.get("f", {}).ok());
  // The largest time the clock can hold. Seconds times 1000 plus 999 is 500 * 2^64 - 1, which cut
  // to 64 bits would be exactly UINT64_MAX, equal to the limit, and the file would wrongly stay
  // open.
  clock.set(INT64_MAX, 999999999);
  pool.close_idle(kMaxLimit);
  EXPECT_EQ(pool.size(), 0u);
}

// The flush interval and the idle test ask elapsed_at_least on every row;
// it must answer as elapsed_ms compared with the limit does, at the borders
// of whole milliseconds, across a borrowed second, for readings out of order
// and for limits beyond any reachable span.
TEST(ElapsedAtLeastTest, AgreesWithWholeMilliseconds) {
  using toolkit::sys::elapsed_at_least;
  using toolkit::sys::elapsed_ms;
  const MonoTime times[] = {{0, 0},         {0, 999999},        {0, 1000000},      {1, 0},
                            {1, 999999999}, {2, 500000},        {100, 500000000},  {101, 499999999},
                            {-5, 3},        {INT64_MAX, 999999999}, {INT64_MIN, 0}, {18446744073709, 551615}};
  const unsigned __int128 limits[] = {0, 1, 2, 999, 1000, 1001, 30000, UINT64_MAX,
                                      static_cast<unsigned __int128>(UINT64_MAX) * 1000,
                                      static_cast<unsigned __int128>(1) << 80, ~static_cast<unsigned __int128>(0)};
  for (const MonoTime& a : times) {
    for (const MonoTime& b : times) {
      for (unsigned __int128 limit : limits) {
        EXPECT_EQ(elapsed_at_least(a, b, limit), elapsed_ms(a, b) >= limit)
            << a.sec << "." << a.nsec << " to " << b.sec << "." << b.nsec << " limit " << static_cast<uint64_t>(limit);
      }
    }
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    MonoTime a{static_cast<int64_t>(rng() % 5000), static_cast<int64_t>(rng() % 1000000000)};
    MonoTime b{a.sec + static_cast<int64_t>(rng() % 3), static_cast<int64_t>(rng() % 1000000000)};
    unsigned __int128 limit = rng() % 3000;
    ASSERT_EQ(elapsed_at_least(a, b, limit), elapsed_ms(a, b) >= limit);
  }
}

TEST_F(PoolTest, CloseIdleLeavesFilesInUse) {
  FakePool pool(4);
  use(pool, "old1");
  use(pool, "old2");
  clock.advance_ns(10000000);
  use(pool, "fresh");
  // The clock is now at 13 ms from the start, so the ages are 13 ms for "old1", 12 ms for "old2"
  // and 1 ms for "fresh".
  pool.close_idle(5);
  EXPECT_EQ(open_paths(pool), (std::vector<std::string>{"fresh"}));
}

// The idle close skips its walk over the handles while no handle can be
// idle; over long random runs of rows, idle closes, evictions, failed opens
// and close_all, each idle close must still close exactly the handles a
// walk over all of them finds idle at that moment, in the map's order.
TEST_F(PoolTest, IdleCloseClosesWhatAFullScanFindsIdle) {
  const std::vector<std::string> paths = {"a", "b", "c", "d", "e", "f", "g"};
  const unsigned __int128 limits[] = {0, 1, 2, 5, 40};
  size_t idle_closes = 0, closed = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    journal = Journal();
    clock.set(100, 0);
    FakePool pool(1 + below(6));
    for (int step = 0; step < 3000; ++step) {
      // Rows come close together, with now and then a pause.
      clock.advance_ns(below(10) == 0 ? int64_t{below(60)} * 1000000 : int64_t{below(1500000)});
      const unsigned __int128 limit = limits[below(std::size(limits))];
      const MonoTime now = clock.now;
      std::vector<std::string> before = open_paths(pool), want;
      for (const auto& [path, handle] : pool) {
        if (toolkit::sys::elapsed_ms(handle.last_used, now) > limit) want.push_back(path);
      }
      journal.events.clear();
      pool.close_idle(limit);
      Events want_events;
      for (const std::string& path : want) {
        want_events.push_back("flush " + path);
        want_events.push_back("close " + path);
      }
      ASSERT_EQ(journal.events, want_events) << "step " << step;
      ++idle_closes;
      closed += want.size();

      const uint32_t action = below(100);
      if (action < 2) {
        ASSERT_TRUE(pool.close_all().ok());
        continue;
      }
      const std::string& path = paths[below(paths.size())];
      journal.failing_opens.clear();
      if (action < 6) journal.failing_opens.insert(path);
      Result<FakeHandle*> handle = pool.get(path, {});
      if (!handle.ok()) continue;
      // A tool marks the file used now; a last use may also be set ahead of
      // the clock, but never back.
      MonoTime used = now;
      if (action < 10) used.sec += 1;
      if ((*handle)->last_used < used) (*handle)->last_used = used;
    }
  }
  // The runs reached both outcomes many times.
  EXPECT_GT(closed, idle_closes / 10);
  EXPECT_LT(closed, idle_closes);
}

TEST_F(PoolTest, CloseAllReturnsTheFirstFailureInMapOrderAndClosesEverything) {
  FakePool pool(8);
  for (const char* path : {"a", "b", "c", "d"}) use(pool, path);
  std::vector<std::string> order = open_paths(pool);
  // Two failures, neither at the first file, show that the earlier one is returned and that
  // closing goes on after it.
  journal.failing_flushes = {order[1], order[3]};
  // Drops the four opens, so that the comparison below covers close_all() alone.
  journal.events.clear();

  Status closed = pool.close_all();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.message(), "flush of " + order[1] + " failed");
  EXPECT_EQ(pool.size(), 0u);
  Events expected;
  for (const std::string& path : order) {
    expected.push_back("flush " + path);
    expected.push_back("close " + path);
  }
  EXPECT_EQ(journal.events, expected);
  // An empty pool closes without error, and the earlier failure is not reported again.
  EXPECT_TRUE(pool.close_all().ok());
}

}  // namespace
