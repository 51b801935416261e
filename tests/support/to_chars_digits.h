// std::to_chars' shortest scientific form of a double, taken apart into a
// significand and a decimal exponent: the reference that shortest_decimal is
// checked against, by the tests and by the long verification run.
#pragma once

#include <charconv>
#include <cstdint>

#include "shortest_double.h"

namespace test_support {

// For a positive finite `v`.
inline toolkit::ShortestDecimal to_chars_digits(double v) {
  char text[64];
  const char* const end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
  toolkit::ShortestDecimal r{0, 0};
  const char* p = text;
  int digits = 0;
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    r.significand = r.significand * 10 + static_cast<uint64_t>(*p - '0');
    ++digits;
  }
  ++p;
  const bool negative = *p++ == '-';
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  r.exponent = (negative ? -exponent : exponent) - (digits - 1);
  return r;
}

}  // namespace test_support
