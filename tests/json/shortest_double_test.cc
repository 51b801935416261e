#include "shortest_double.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "to_chars_digits.h"

namespace toolkit {
namespace {

double from_bits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Every mismatch with std::to_chars, as "value: got ..., want ...".
std::vector<std::string> mismatches(const std::vector<double>& values) {
  std::vector<std::string> out;
  for (double v : values) {
    const ShortestDecimal got = shortest_decimal(v);
    const ShortestDecimal want = test_support::to_chars_digits(v);
    if (got.significand != want.significand || got.exponent != want.exponent) {
      char line[160];
      std::snprintf(line, sizeof line, "%a: got %llue%d, want %llue%d", v,
                    static_cast<unsigned long long>(got.significand), got.exponent,
                    static_cast<unsigned long long>(want.significand), want.exponent);
      out.emplace_back(line);
    }
  }
  return out;
}

void add_with_neighbours(std::vector<double>& values, double v) {
  values.push_back(v);
  const double below = std::nextafter(v, 0.0);
  const double above = std::nextafter(v, HUGE_VAL);
  if (below > 0) values.push_back(below);
  if (std::isfinite(above)) values.push_back(above);
}

TEST(ShortestDouble, KnownDigits) {
  struct Case {
    double v;
    uint64_t significand;
    int exponent;
  };
  const Case cases[] = {
      {5e-324, 5, -324},                                 // the least subnormal: one digit
      {2.225073858507201e-308, 2225073858507201, -323},  // the largest subnormal
      {DBL_MIN, 22250738585072014, -324},
      {DBL_MAX, 17976931348623157, 292},
      {1.0, 1, 0},
      {2.5, 25, -1},
      {0.1, 1, -1},
      {0.1 + 0.2, 30000000000000004, -17},
      {100.0, 1, 2},
      {1e23, 1, 23},  // the double nearest 1e23 lies below it
      {9007199254740992.0, 9007199254740992, 0},
      {56.92038748222122, 5692038748222122, -14},
      {1735497600.1234567, 17354976001234567, -7},
      // (2^52 + 1) / 4 ends in .25: 1.1258999068426242e15 and ...243e15 are
      // equally near, and the even one is taken.
      {1125899906842624.25, 11258999068426242, -1},
  };
  for (const Case& c : cases) {
    const ShortestDecimal got = shortest_decimal(c.v);
    EXPECT_EQ(got.significand, c.significand) << c.v;
    EXPECT_EQ(got.exponent, c.exponent) << c.v;
  }
}

TEST(ShortestDouble, SpecialShapesMatchToChars) {
  std::vector<double> values;
  // Subnormals: the least ones, the largest, and the least normal.
  for (uint64_t bits = 1; bits <= 5000; ++bits) values.push_back(from_bits(bits));
  for (uint64_t bits = (uint64_t{1} << 52) - 2000; bits <= (uint64_t{1} << 52) + 2000; ++bits)
    values.push_back(from_bits(bits));
  // Powers of two over the whole range (the gap below is narrower there).
  for (int e = -1074; e <= 1023; ++e) add_with_neighbours(values, std::ldexp(1.0, e));
  // Powers of ten; the double nearest may lie above or below.
  for (int e = -323; e <= 308; ++e)
    add_with_neighbours(values, std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
  // Whole numbers, small, at 2^53 and beyond it.
  for (int i = 1; i <= 5000; ++i) values.push_back(i);
  for (int i = -3000; i <= 3000; ++i) values.push_back(std::ldexp(1.0, 53) + i);
  for (int e = 1; e <= 63; ++e) add_with_neighbours(values, std::ldexp(1.0, e) - 1);
  std::mt19937_64 rng(53);
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<double>(1 + (rng() >> (11 + rng() % 53))));
  add_with_neighbours(values, DBL_MAX);
  values.push_back(std::nextafter(DBL_MAX, 0.0));
  // One digit at every exponent; 17 digits from d.ddd... patterns.
  for (int e = -323; e <= 308; ++e)
    for (int d = 1; d <= (e < 308 ? 9 : 1); ++d)
      values.push_back(std::strtod((std::to_string(d) + "e" + std::to_string(e)).c_str(), nullptr));
  for (int e = -300; e <= 300; e += 7)
    add_with_neighbours(values, std::strtod(("1.2345678901234567e" + std::to_string(e)).c_str(), nullptr));
  // Quarters and eighths of odd numbers near 2^52: exact ties between two
  // shortest candidates.
  for (int q = 1; q <= 4; ++q)
    for (uint64_t i = 0; i < 2000; ++i)
      values.push_back(std::ldexp(static_cast<double>((uint64_t{1} << 52) + 2 * i + 1), -q));

  for (double v : values) ASSERT_TRUE(v > 0 && std::isfinite(v)) << v;
  const std::vector<std::string> bad = mismatches(values);
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << values.size() << ", first: " << bad.front();
}

TEST(ShortestDouble, RandomBitPatternsMatchToChars) {
  std::mt19937_64 rng(20240601);
  std::vector<double> values;
  while (values.size() < 300000) {
    const double v = from_bits(rng() & ~(uint64_t{1} << 63));
    if (std::isfinite(v) && v != 0) values.push_back(v);
  }
  const std::vector<std::string> bad = mismatches(values);
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << values.size() << ", first: " << bad.front();
}

}  // namespace
}  // namespace toolkit
