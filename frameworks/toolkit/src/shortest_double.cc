// Schubfach: for v = c * 2^q, pick k so that the rounding interval of v is
// 1 to 10 units of 10^k wide. Then at most one multiple of 10 units lies in
// it (the answer, when there is one), and otherwise one of the two integers
// around v / 10^k does (the nearer one that is inside). The interval bounds
// and v are scaled by 4 * 10^-k, rounded to odd: that keeps every
// comparison with an even integer exact.
#include "shortest_double.h"

#include <cstring>

namespace toolkit {

namespace {

// 10^e as a 128-bit significand g = floor(10^e / 2^r) + 1: just above it.
struct Pow10 {
  uint64_t high;
  uint64_t low;
};

#include "shortest_double_pow10.inc"

constexpr int kSignificandBits = 52;
constexpr int kExponentBias = 1075;  // q of the biased exponent b is b - 1075
constexpr int kSubnormalQ = 1 - kExponentBias;

// floor(q log10 2), floor(q log10 2 + log10 3/4) and floor(e log2 10) for
// the exponents of doubles (the generator checks the ranges).
inline int floor_log10_pow2(int q) { return (q * kLog10Pow2Mul) >> kLog10Pow2Shift; }
inline int floor_log10_three_quarters_pow2(int q) {
  return (q * kLog10Pow2Mul - kLog10ThreeQuarters) >> kLog10Pow2Shift;
}
inline int floor_log2_pow10(int e) { return (e * kLog2Pow10Mul) >> kLog2Pow10Shift; }

// floor(g * m / 2^128) with bit 0 set when the dropped fraction is at least
// 2^-68. g exceeds the true power by at most one unit, which adds less
// than 2^60 (m < 2^60) to the product: an exact integer keeps a clear bit 0,
// and any other value lies farther than that from the integers.
inline uint64_t scale_round_to_odd(const Pow10& g, uint64_t m) {
  using u128 = unsigned __int128;
  const u128 low = static_cast<u128>(g.low) * m;
  const u128 mid = static_cast<u128>(g.high) * m + static_cast<uint64_t>(low >> 64);
  const auto integer = static_cast<uint64_t>(mid >> 64);
  const auto fraction_high = static_cast<uint64_t>(mid);
  const auto fraction_low = static_cast<uint64_t>(low);
  return integer | static_cast<uint64_t>((fraction_high | (fraction_low >> 60)) != 0);
}

// For 0 < m < 10^17, which has at most 16 trailing zeros.
inline ShortestDecimal without_trailing_zeros(uint64_t m, int e) {
  // Written out, not as a loop over the powers, which GCC 12 compiles into a
  // division: each test here is a multiply and a rotate.
  if (m % 10000000000000000 == 0) {
    m /= 10000000000000000;
    e += 16;
  }
  if (m % 100000000 == 0) {
    m /= 100000000;
    e += 8;
  }
  if (m % 10000 == 0) {
    m /= 10000;
    e += 4;
  }
  if (m % 100 == 0) {
    m /= 100;
    e += 2;
  }
  if (m % 10 == 0) {
    m /= 10;
    e += 1;
  }
  return {m, e};
}

}  // namespace

ShortestDecimal shortest_decimal(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint64_t fraction = bits & ((uint64_t{1} << kSignificandBits) - 1);
  const int biased_exponent = static_cast<int>(bits >> kSignificandBits) & 0x7FF;

  uint64_t c = fraction;
  int q = kSubnormalQ;
  if (biased_exponent != 0) {
    c |= uint64_t{1} << kSignificandBits;
    q = biased_exponent - kExponentBias;
    // A whole number below 2^53 is exact, and no decimal with fewer digits
    // than it has without its trailing zeros lies within half a unit of it.
    if (q <= 0 && q >= -kSignificandBits) {
      const uint64_t whole = c >> -q;
      if (whole << -q == c) return without_trailing_zeros(whole, 0);
    }
  }

  // Above a power of two the gap below is half the gap above.
  const bool narrow_below = fraction == 0 && biased_exponent > 1;
  const int k = narrow_below ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  const int shift = q + floor_log2_pow10(-k) + 1;
  const Pow10& g = kPow10[kMaxK - k];

  // Four times v, the lower and the upper bound, in units of 10^k.
  const uint64_t center = c << 2;
  const uint64_t scaled = scale_round_to_odd(g, center << shift);
  const uint64_t lower = scale_round_to_odd(g, (center - (narrow_below ? 1 : 2)) << shift);
  const uint64_t upper = scale_round_to_odd(g, (center + 2) << shift);
  // A bound reads back as v only when c is even (ties round to even).
  const uint64_t open = c & 1;
  const auto inside_from_below = [&](uint64_t unit4) { return lower + open <= unit4; };
  const auto inside_from_above = [&](uint64_t unit4) { return unit4 + open <= upper; };

  const uint64_t s = scaled >> 2;  // floor(v / 10^k)
  const uint64_t tens = s / 10;
  const bool tens_in = inside_from_below(40 * tens);
  const bool next_tens_in = inside_from_above(40 * (tens + 1));
  if (tens_in != next_tens_in) return without_trailing_zeros(tens + next_tens_in, k + 1);

  const bool s_in = inside_from_below(4 * s);
  const bool next_in = inside_from_above(4 * s + 4);
  if (s_in != next_in) return {s + next_in, k};
  const uint64_t midpoint = 4 * s + 2;
  const bool round_up = scaled > midpoint || (scaled == midpoint && (s & 1) != 0);
  return {s + round_up, k};
}

}  // namespace toolkit
