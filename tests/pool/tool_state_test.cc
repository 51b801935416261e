// The process-wide tool state: created once from the first caller's input,
// and never left locked by a caller that throws.
#include "toolkit/tool_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Counter {
  explicit Counter(int start) : value(start) {}
  Counter(const Counter&) = delete;  // built in place, never moved
  int value;
};

using Cell = toolkit::ToolStateCell<Counter>;

// Locks the cell on another thread, so a lock left held shows as a failure
// instead of a hang of this thread.
bool lockable_from_another_thread(Cell& cell) {
  std::promise<void> locked;
  std::future<void> done = locked.get_future();
  std::thread([&cell, p = std::move(locked)]() mutable {
    auto state = cell.lock_if_created();
    p.set_value();
  }).detach();
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(ToolStateCell, CreatedOnceFromTheFirstCallersInput) {
  Cell cell;
  EXPECT_FALSE(cell.lock_if_created().has_value());
  int makes = 0;
  cell.get_or_create([&] { return ++makes, Counter(1); })->value += 10;
  EXPECT_EQ(cell.get_or_create([&] { return ++makes, Counter(2); })->value, 11);
  EXPECT_EQ(makes, 1);
  auto state = cell.lock_if_created();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)->value, 11);
}

TEST(ToolStateCell, ConcurrentFirstCallersShareOneCreation) {
  Cell cell;
  std::atomic<int> makes = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto state = cell.get_or_create([&] {
        ++makes;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Counter(i * 100);
      });
      state->value += 1;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(makes, 1);
  EXPECT_EQ((*cell.lock_if_created())->value % 100, 8);
}

// Holders that take turns on many threads, some waiting while the lock is
// held, lose no update: each read and write of the value is one holder's.
TEST(ToolStateCell, HoldersInTurnLoseNoUpdate) {
  Cell cell;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kRounds; ++k) {
        auto state = cell.get_or_create([] { return Counter(0); });
        const int seen = state->value;
        if (k % 64 == 0) std::this_thread::yield();  // others pile up behind the lock
        state->value = seen + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(cell.get_or_create([] { return Counter(0); })->value, kThreads * kRounds);
}

TEST(ToolStateCell, ThrowingHolderDoesNotPoisonLaterCallers) {
  Cell cell;
  try {
    auto state = cell.get_or_create([] { return Counter(0); });
    state->value = 5;
    throw std::runtime_error("processor failed mid-item");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lockable_from_another_thread(cell));
  auto later = cell.get_or_create([] { return Counter(-1); });
  EXPECT_EQ(later->value, 5);  // what the thrower had done stays
}

TEST(ToolStateCell, ThrowingCreationStoresNothing) {
  Cell cell;
  EXPECT_THROW(cell.get_or_create([]() -> Counter { throw std::runtime_error("no memory"); }),
               std::runtime_error);
  EXPECT_FALSE(cell.lock_if_created().has_value());
  EXPECT_EQ(cell.get_or_create([] { return Counter(3); })->value, 3);
}

}  // namespace
