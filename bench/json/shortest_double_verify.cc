// Compares shortest_decimal with std::to_chars' shortest scientific form on
// many random doubles: uniform bit patterns (every exponent alike), and
// random significands in the common range of 2^-30 to 2^40. Too slow for the
// test suite; run it by hand after a change to the conversion.
//   shortest_double_verify [count, default 4e9] [threads, default 4] [seed]
// Prints the count checked and each mismatch (at most 20), and exits 1 on any.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "shortest_double.h"
#include "to_chars_digits.h"

namespace {

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

std::atomic<uint64_t> mismatch_count{0};
std::mutex print_lock;

void check_range(uint64_t seed, uint64_t count, std::atomic<uint64_t>& checked) {
  uint64_t state = seed;
  uint64_t done = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t r = splitmix64(state);
    uint64_t bits = r & ~(uint64_t{1} << 63);
    // Every other value: a random significand with an exponent near 1.0.
    if (i & 1) bits = (bits & ((uint64_t{1} << 52) - 1)) | (static_cast<uint64_t>(1023 - 30 + (r >> 57) % 71) << 52);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v == 0) continue;
    ++done;
    const toolkit::ShortestDecimal got = toolkit::shortest_decimal(v);
    const toolkit::ShortestDecimal want = test_support::to_chars_digits(v);
    if (got.significand == want.significand && got.exponent == want.exponent) continue;
    if (mismatch_count++ < 20) {
      std::lock_guard<std::mutex> hold(print_lock);
      std::printf("mismatch %a: got %llue%d, want %llue%d\n", v, static_cast<unsigned long long>(got.significand),
                  got.exponent, static_cast<unsigned long long>(want.significand), want.exponent);
    }
  }
  checked += done;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? static_cast<uint64_t>(std::strtod(argv[1], nullptr)) : 4000000000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 1;
  std::atomic<uint64_t> checked{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    const uint64_t share = count / threads + (static_cast<uint64_t>(t) < count % threads ? 1 : 0);
    workers.emplace_back(check_range, seed * 0x100000001B3 + static_cast<uint64_t>(t) * 0xD1B54A32D192ED03, share,
                         std::ref(checked));
  }
  for (auto& w : workers) w.join();
  std::printf("checked %llu doubles, %llu mismatches\n", static_cast<unsigned long long>(checked.load()),
              static_cast<unsigned long long>(mismatch_count.load()));
  return mismatch_count.load() == 0 ? 0 : 1;
}
