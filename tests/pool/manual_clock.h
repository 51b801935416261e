// A sys::Env whose monotonic clock stands still until a test moves it, so
// that last-use times and idle limits can be set to the nanosecond.
#pragma once

#include <time.h>

#include "toolkit/sys.h"

class ManualClockEnv : public toolkit::sys::Env {
 public:
  ManualClockEnv() { toolkit::sys::set_env_for_testing(this); }
  ~ManualClockEnv() override { toolkit::sys::set_env_for_testing(nullptr); }

  int clock_gettime(clockid_t, struct timespec* ts) override {
    ts->tv_sec = now.sec;
    ts->tv_nsec = now.nsec;
    return 0;
  }

  void set(int64_t sec, int64_t nsec) { now = {sec, nsec}; }
  // Moves the clock forward by `ns` nanoseconds.
  void advance_ns(int64_t ns) {
    now.nsec += ns;
    now.sec += now.nsec / 1000000000;
    now.nsec %= 1000000000;
  }

  toolkit::sys::MonoTime now{100, 0};
};
