// The shortest decimal that reads back as a given double: the fewest
// significant digits whose value rounds to it, the one nearest the double
// when several have that many, the even one on a tie (std::to_chars's
// shortest form). Exact scaling by 128-bit powers of ten (Schubfach).
#pragma once

#include <cstdint>

namespace toolkit {

// value = significand * 10^exponent; the significand has at most 17 digits
// and no trailing zero.
struct ShortestDecimal {
  uint64_t significand;
  int exponent;
};

// For a positive finite `v`.
ShortestDecimal shortest_decimal(double v);

}  // namespace toolkit
