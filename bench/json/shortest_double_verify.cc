// Compares shortest_decimal with std::to_chars' shortest scientific form on
// many random doubles: uniform bit patterns (every exponent alike), and
// random significands in the common range of 2^-30 to 2^40. Too slow for the
// test suite; run it by hand after a change to the conversion.
//   shortest_double_verify [count, default 4e9] [threads, default 4] [seed]
// Prints the count drawn and each mismatch (at most 20), and exits 1 on any.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "random_check.h"
#include "shortest_double.h"
#include "to_chars_digits.h"

namespace {

using random_check::mismatch_count;
using random_check::print_lock;
using random_check::splitmix64;

void check_range(uint64_t seed, uint64_t count) {
  uint64_t state = seed;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t r = splitmix64(state);
    uint64_t bits = r & ~(uint64_t{1} << 63);
    // Every other value: a random significand with an exponent near 1.0.
    if (i & 1) bits = (bits & ((uint64_t{1} << 52) - 1)) | (static_cast<uint64_t>(1023 - 30 + (r >> 57) % 71) << 52);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v == 0) continue;
    const toolkit::ShortestDecimal got = toolkit::shortest_decimal(v);
    const toolkit::ShortestDecimal want = test_support::to_chars_digits(v);
    if (got.significand == want.significand && got.exponent == want.exponent) continue;
    if (mismatch_count++ < 20) {
      std::lock_guard<std::mutex> hold(print_lock);
      std::printf("mismatch %a: got %llue%d, want %llue%d\n", v, static_cast<unsigned long long>(got.significand),
                  got.exponent, static_cast<unsigned long long>(want.significand), want.exponent);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return random_check::run(argc, argv, 4000000000, "doubles", check_range);
}
