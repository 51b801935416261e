// LightMutex: a lock whose uncontended take and release are one atomic
// operation each, inline, where a std::mutex costs two library calls. A
// taker that finds it held sleeps on the atomic (a futex) until released.
#pragma once

#include <atomic>

namespace toolkit {

class LightMutex {
 public:
  LightMutex() = default;
  LightMutex(const LightMutex&) = delete;
  LightMutex& operator=(const LightMutex&) = delete;

  void lock() {
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      lock_contended();
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) state_.notify_one();
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kWaitedFor = 2;  // held, and a taker may be asleep

  // Marks the lock as waited for and sleeps until it is free; the taker then
  // holds it marked so, as another may still sleep, and wakes one at release.
  void lock_contended() {
    while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) state_.wait(kWaitedFor);
  }

  std::atomic<int> state_{kFree};
};

}  // namespace toolkit
