// The driver the hand-run random checks share: a seeded generator, and
// one run split over threads that counts and reports mismatches.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace random_check {

inline uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

inline std::atomic<uint64_t> mismatch_count{0};
inline std::mutex print_lock;

// A check of `count` cases from a generator seeded with `seed`; it adds
// to mismatch_count and prints its first mismatches under print_lock.
using Check = void (*)(uint64_t seed, uint64_t count);

// Runs `check` over argv's [count] [threads, default 4] [seed, default 1],
// prints the count checked, and returns the exit status: 1 on any mismatch.
inline int run(int argc, char** argv, uint64_t default_count, const char* what, Check check) {
  const uint64_t count = argc > 1 ? static_cast<uint64_t>(std::strtod(argv[1], nullptr)) : default_count;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 1;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    const uint64_t share = count / threads + (static_cast<uint64_t>(t) < count % threads ? 1 : 0);
    workers.emplace_back(check, seed * 0x100000001B3 + static_cast<uint64_t>(t) * 0xD1B54A32D192ED03, share);
  }
  for (auto& w : workers) w.join();
  std::printf("checked %llu %s, %llu mismatches\n", static_cast<unsigned long long>(count), what,
              static_cast<unsigned long long>(mismatch_count.load()));
  return mismatch_count.load() == 0 ? 0 : 1;
}

}  // namespace random_check
