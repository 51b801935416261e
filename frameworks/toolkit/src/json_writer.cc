// The JSON writer: the one compact text form of a Value. Everything is
// written through a JsonOut cursor; strings without escapes are found by a
// vector test over overlapping words and copied whole, integers use a
// two-digit table, and doubles that are short decimal fractions find their
// shortest digits by exact scaling before falling back to shortest_decimal.
#include <emmintrin.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "json_out.h"
#include "shortest_double.h"
#include "toolkit/json.h"
#include "toolkit/json_escape.h"

namespace toolkit {

namespace json_internal {

namespace {

// Bit i set when byte i of `v` is a control character, a quote or a
// backslash.
inline int escape_mask(__m128i v) {
  const __m128i max_control = _mm_set1_epi8(0x1F);
  // Unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control);
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control));
}

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(char* w, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v); }

inline uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store8(char* w, uint64_t v) { std::memcpy(w, &v, 8); }

inline uint32_t load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store4(char* w, uint32_t v) { std::memcpy(w, &v, 4); }

// Copies the n <= 32 bytes at p to w when none of them needs an escape;
// false (and nothing copied) otherwise. They are read as two overlapping
// words, so that a key costs one vector test and no call.
inline bool copy_short_plain(const char* p, size_t n, char* w) {
  if (n > 16) {
    const __m128i a = load16(p), b = load16(p + n - 16);
    if ((escape_mask(a) | escape_mask(b)) != 0) return false;
    store16(w, a);
    store16(w + n - 16, b);
    return true;
  }
  if (n >= 8) {
    const uint64_t a = load8(p), b = load8(p + n - 8);
    if (escape_mask(_mm_set_epi64x(static_cast<int64_t>(b), static_cast<int64_t>(a))) != 0) return false;
    store8(w, a);
    store8(w + n - 8, b);
    return true;
  }
  if (n >= 4) {
    const uint32_t a = load4(p), b = load4(p + n - 4);
    // Only the low 8 bytes hold text; the zeros above would count as controls.
    if ((escape_mask(_mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a))) & 0xFF) != 0) return false;
    store4(w, a);
    store4(w + n - 4, b);
    return true;
  }
  for (size_t i = 0; i < n; ++i)
    if (kJsonEscapeLetter[static_cast<unsigned char>(p[i])] != 0) return false;
  for (size_t i = 0; i < n; ++i) w[i] = p[i];
  return true;
}

// Whether none of the n >= 16 bytes at p needs an escape.
inline bool long_is_plain(const char* p, size_t n) {
  for (size_t i = 0; i + 16 <= n; i += 16)
    if (escape_mask(load16(p + i)) != 0) return false;
  return escape_mask(load16(p + n - 16)) == 0;
}

// A text with escapes, body and closing quote. Room for the worst case of
// a piece is taken at once, so that each 16 bytes are stored whole and the
// cursor moves on past their plain run; the pieces keep the room of a huge
// text near its own size.
void put_escaped(JsonOut& out, const char* p, const char* end) {
  constexpr size_t kPiece = 4096;
  while (p != end) {
    const char* const piece_end = end - p > static_cast<ptrdiff_t>(kPiece) ? p + kPiece : end;
    char* w = out.room(kLongestJsonEscape * static_cast<size_t>(piece_end - p) + 16);
    while (piece_end - p >= 16) {
      const __m128i v = load16(p);
      store16(w, v);
      const int mask = escape_mask(v);
      if (mask == 0) {
        p += 16;
        w += 16;
        continue;
      }
      const int run = __builtin_ctz(static_cast<unsigned>(mask));
      p += run;
      w = put_json_escape(w + run, static_cast<unsigned char>(*p++));
    }
    for (; p != piece_end; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (kJsonEscapeLetter[c] != 0)
        w = put_json_escape(w, c);
      else
        *w++ = static_cast<char>(c);
    }
    out.advance(w);
  }
  out.put('"');
}

constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

inline int decimal_length(uint64_t v) {
  int n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

// Writes `v` in decimal at w; returns the end.
inline char* put_decimal(uint64_t v, char* w) {
  const int n = decimal_length(v);
  char* q = w + n;
  while (v >= 100) {
    const size_t pair = static_cast<size_t>(v % 100) * 2;
    v /= 100;
    q -= 2;
    q[0] = kDigitPairs[pair];
    q[1] = kDigitPairs[pair + 1];
  }
  if (v >= 10) {
    q -= 2;
    q[0] = kDigitPairs[v * 2];
    q[1] = kDigitPairs[v * 2 + 1];
  } else {
    *--q = static_cast<char>('0' + v);
  }
  return w + n;
}

// Exact powers of ten as doubles (10^22 is the largest).
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of m * 10^exp10 (m > 0) without trailing zeros, and the
// decimal exponent of the first one.
void decimal_digits(uint64_t m, int exp10, char* digits, size_t& n, int& exp) {
  int zeros = 0;
  while (m % 10 == 0) {
    m /= 10;
    ++zeros;
  }
  n = static_cast<size_t>(put_decimal(m, digits) - digits);
  exp = static_cast<int>(n) + zeros - 1 + exp10;
}

// The shortest round-trip digits of a positive finite `d` that is m / 10^k
// for an integer m below 10^15: the digits of m and the decimal exponent of
// the first one. The least k whose rounded m reads back as d gives the
// fewest digits; below 10^15 the rounding cannot miss the one candidate.
bool short_decimal_digits(double d, char* digits, size_t& n, int& exp) {
  // A decimal that reads back at some k reads back at the largest k whose
  // scaled value stays below 10^15 too (its m gains zeros, the quotient is
  // the same number), so one test there turns away the doubles no k fits,
  // such as those of 16 and 17 digits, without a division at every k.
  int last = -1;
  while (last < 22 && d * kPow10[last + 1] < 1e15) ++last;
  if (last < 0) return false;
  const uint64_t at_last = static_cast<uint64_t>(d * kPow10[last] + 0.5);
  if (at_last == 0 || static_cast<double>(at_last) / kPow10[last] != d) return false;
  for (int k = 0; k <= 22; ++k) {
    const double scaled = d * kPow10[k];
    if (!(scaled < 1e15)) return false;
    const uint64_t m = static_cast<uint64_t>(scaled + 0.5);
    if (m == 0 || static_cast<double>(m) / kPow10[k] != d) continue;
    decimal_digits(m, -k, digits, n, exp);
    return true;
  }
  return false;
}

// The shortest round-trip digits of a positive finite `d`.
void general_digits(double d, char* digits, size_t& n, int& exp) {
  const ShortestDecimal shortest = shortest_decimal(d);
  decimal_digits(shortest.significand, shortest.exponent, digits, n, exp);
}

}  // namespace

void put_escape(JsonOut& out, unsigned char c) {
  out.advance(put_json_escape(out.room(kLongestJsonEscape), c));
}

JsonOut::JsonOut(std::string& s) : s_(s) {
  // Start with a little of the spare capacity: resize fills what it adds,
  // so a short text must not pay for a large buffer.
  const size_t used = s.size();
  s.resize(used + std::min<size_t>(s.capacity() - used, 256));
  w_ = s.data() + used;
  end_ = s.data() + s.size();
}

JsonOut::JsonOut(std::string& area, Area) : s_(area), area_(true) {
  if (area.size() < 256) area.resize(256);
  w_ = area.data();
  end_ = area.data() + area.size();
}

void JsonOut::grow(size_t n) {
  // The writable area doubles, but past kMaxStep it grows a step at a time:
  // resize fills (and so touches) all of it, and a huge text should cost
  // its own bytes, not twice as many. The capacity still doubles.
  constexpr size_t kMaxStep = size_t{64} << 10;
  const size_t used = static_cast<size_t>(w_ - s_.data());
  const size_t want = used + n;
  const size_t room = std::min(std::max(want, 2 * s_.size()), want + kMaxStep);
  if (room > s_.capacity()) {
    s_.resize(used);  // the move to a larger block copies only the text
    s_.reserve(std::max(room, 2 * s_.capacity()));
    if (s_.capacity() >= (size_t{1} << 20)) malloc_trim(0);
  }
  s_.resize(room);
  w_ = s_.data() + used;
  end_ = s_.data() + s_.size();
}

namespace {

// put_string for a long text, a text with escapes, or a full buffer; out of
// line so that the short path keeps its few registers and makes no call.
[[gnu::noinline]] void put_string_general(JsonOut& out, const char* p, size_t n) {
  char* w = out.room(n + 2);
  const bool plain = n <= 32 ? copy_short_plain(p, n, w + 1) : long_is_plain(p, n);
  if (plain) {
    if (n > 32) std::memcpy(w + 1, p, n);
    w[0] = '"';
    w[n + 1] = '"';
    out.advance(w + n + 2);
    return;
  }
  out.put('"');
  put_escaped(out, p, p + n);
}

}  // namespace

void put_string(JsonOut& out, std::string_view text) {
  const char* const p = text.data();
  const size_t n = text.size();
  if (n <= 32 && out.spare() >= n + 2) {
    char* w = out.cursor();
    if (copy_short_plain(p, n, w + 1)) {
      w[0] = '"';
      w[n + 1] = '"';
      out.advance(w + n + 2);
      return;
    }
  }
  put_string_general(out, p, n);
}

void put_u64(JsonOut& out, uint64_t v) { out.advance(put_decimal(v, out.room(20))); }

void put_i64(JsonOut& out, int64_t v) {
  char* w = out.room(20);
  uint64_t magnitude = static_cast<uint64_t>(v);
  if (v < 0) {
    *w++ = '-';
    magnitude = ~magnitude + 1;
  }
  out.advance(put_decimal(magnitude, w));
}

namespace {

// Writes a nonzero number from its significant digits (at `digits`, padded
// with zeros to 48 bytes) and the decimal exponent of the first one, in
// the fixed layout. Every piece is copied in 32-byte blocks, so the cursor
// needs room for the longest form and one block.
void put_layout(JsonOut& out, bool negative, const char* digits, size_t n, int exp) {
  char* w = out.room(64);
  if (negative) *w++ = '-';
  if (exp >= 0 && exp <= 15) {
    // Integer digits (zero-padded when the digits run out), a point, and
    // the rest of the digits or one zero.
    const size_t int_digits = static_cast<size_t>(exp) + 1;
    std::memcpy(w, digits, 32);
    w += int_digits;
    *w++ = '.';
    if (n <= int_digits) {
      *w++ = '0';
    } else {
      std::memcpy(w, digits + int_digits, 32);
      w += n - int_digits;
    }
  } else if (exp < 0 && exp >= -5) {
    const size_t zeros = static_cast<size_t>(-exp - 1);
    std::memcpy(w, "0.0000", 6);
    w += 2 + zeros;
    std::memcpy(w, digits, 32);
    w += n;
  } else {
    *w++ = digits[0];
    if (n > 1) {
      *w++ = '.';
      std::memcpy(w, digits + 1, 32);
      w += n - 1;
    }
    *w++ = 'e';
    *w++ = exp < 0 ? '-' : '+';
    w = put_decimal(static_cast<uint64_t>(exp < 0 ? -exp : exp), w);
  }
  out.advance(w);
}

}  // namespace

void put_double(JsonOut& out, double d) { put_double(out, d, true); }

void put_double(JsonOut& out, double d, bool may_be_short) {
  // JSON has no text for these; the reader never makes one, but a Value
  // built in code may hold one.
  if (!std::isfinite(d)) {
    out.put_literal("null");
    return;
  }
  if (d == 0) {
    if (std::signbit(d))
      out.put_literal("-0.0");
    else
      out.put_literal("0.0");
    return;
  }
  const bool negative = d < 0;
  if (negative) d = -d;
  char digits[48];
  std::memset(digits, '0', sizeof digits);
  size_t n = 0;
  int exp = 0;
  if (!may_be_short || !short_decimal_digits(d, digits, n, exp)) general_digits(d, digits, n, exp);
  put_layout(out, negative, digits, n, exp);
}

namespace {

// A decimal mantissa * 10^exp10 of at most 17 digits and a positive double
// d near it, on the scale 2^a * 10^b that makes every quantity below whole,
// so that they compare exactly in 128-bit integers.
class ScaledDecimal {
 public:
  using u128 = unsigned __int128;

  // False when the scale does not fit.
  bool set(uint64_t mantissa, int64_t exp10, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int biased = static_cast<int>(bits >> 52) & 0x7FF;
    if (biased == 0 || biased == 0x7FF) return false;  // subnormal, not finite
    const uint64_t m2 = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int q = biased - 1075;  // d = m2 * 2^q
    if (exp10 < 0) {
      // Scale 2^(1-q) * 10^-exp10.
      if (exp10 < -19 || q > 0 || 1 - q > 70) return false;
      const int a = 1 - q;
      const uint64_t p10 = kPow10Int[static_cast<size_t>(-exp10)];
      d_ = (static_cast<u128>(m2) * p10) << 1;
      half_gap_ = p10;
      unit_ = static_cast<u128>(1) << a;
      decimal_ = static_cast<u128>(mantissa) << a;
    } else {
      // Scale 2^a with a >= 2 - q, so that half of half_gap_ is whole too.
      const int a = q < 2 ? 2 - q : 0;
      if (exp10 > 19 || a > 6 || q + a > 70) return false;
      d_ = static_cast<u128>(m2) << (q + a);
      half_gap_ = static_cast<u128>(1) << (q - 1 + a);
      unit_ = static_cast<u128>(kPow10Int[static_cast<size_t>(exp10)]) << a;
      decimal_ = (static_cast<u128>(mantissa) * kPow10Int[static_cast<size_t>(exp10)]) << a;
    }
    // Below a power of two the next double down is half as far.
    half_gap_below_ = m2 == (uint64_t{1} << 52) && biased > 1 ? half_gap_ / 2 : half_gap_;
    even_ = (m2 & 1) == 0;
    mantissa_ = mantissa;
    return true;
  }

  // Whether the decimal reads as d: it lies in d's interval, whose ends
  // read as d when d's mantissa is even (ties round to even).
  bool reads_as_d() const { return reads_as_d(decimal_); }
  bool above_d() const { return decimal_ > d_; }

  // Whether the decimal holds the very digits general_digits finds for d:
  // the shortest decimal in d's interval, and of those the nearest to d.
  // No decimal of fewer digits lies in the interval when neither multiple
  // of 10^(exp10+1) around the decimal does, as any shorter one there would
  // bring one of them in; and it must lie within half a unit of its last
  // digit from d.
  bool is_shortest() const {
    const u128 distance = decimal_ > d_ ? decimal_ - d_ : d_ - decimal_;
    if (!(2 * distance < unit_)) return false;
    const u128 step = unit_ * 10;
    const u128 below = static_cast<u128>(mantissa_ / 10) * step;
    return !reads_as_d(below) && !reads_as_d(below + step);
  }

 private:
  static constexpr std::array<uint64_t, 20> kPow10Int = [] {
    std::array<uint64_t, 20> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();

  bool reads_as_d(u128 x) const {
    const u128 lo = d_ - half_gap_below_, hi = d_ + half_gap_;
    return even_ ? lo <= x && x <= hi : lo < x && x < hi;
  }

  u128 d_, half_gap_, half_gap_below_, decimal_, unit_;  // unit_: 10^exp10
  uint64_t mantissa_;
  bool even_;
};

// read_long_decimal for a mantissa below 2^53 - 10 and |exp10| <= 22, the
// most common full-precision decimals: the mantissa, its neighbouring
// multiples of ten and the power of ten are exact doubles, so one division
// or product rounds correctly, and fma finds its error exactly (the error
// of a rounded product or quotient is itself a double). The tests are those
// of ScaledDecimal::is_shortest, with reading back done by rounding.
LongDecimal read_exact_long_decimal(uint64_t mantissa, int64_t exp10, double& d) {
  const double m = static_cast<double>(mantissa);
  const double below = static_cast<double>(mantissa - mantissa % 10);
  const double above = below + 10;
  bool nearest, shorter;
  if (exp10 < 0) {
    const double p = kPow10[-exp10];
    d = m / p;
    // m - d * p, in units of the decimal's last digit.
    nearest = std::fabs(std::fma(-d, p, m)) < 0.5;
    shorter = below / p == d || above / p == d;
  } else {
    const double p = kPow10[exp10];
    d = m * p;
    nearest = std::fabs(std::fma(m, p, -d)) < 0.5 * p;
    shorter = below * p == d || above * p == d;
  }
  // A tie with another decimal of as many digits is left to the general
  // path, as is_shortest leaves it.
  return nearest && !shorter ? LongDecimal::kShortest : LongDecimal::kNotShortest;
}

// read_long_decimal for a fraction of 17 digits, -22 <= exp10 < 0, whose
// mantissa divided by ten stays below 2^53 - 1; kUndecided unless the
// decimal lies within half a unit of its last digit from the quotient of
// the rounded mantissa, which then is the nearest double (half the gap
// between doubles there is more than 0.55 units). The mantissa is off from
// its rounding by a small whole `off`, added to the exact remainder of the
// division by comparing, so that no sum rounds.
LongDecimal read_fraction_of_17_digits(uint64_t mantissa, int64_t exp10, double& d) {
  const double m = static_cast<double>(mantissa);
  const auto off = static_cast<double>(static_cast<int64_t>(mantissa) - static_cast<int64_t>(m));
  const double p = kPow10[-exp10];
  d = m / p;
  const double remainder = std::fma(-d, p, m);  // with off: mantissa - d * p
  if (!(remainder > -0.5 - off && remainder < 0.5 - off)) return LongDecimal::kUndecided;
  // The multiples of ten around it, as 16 digits one place up.
  const uint64_t tens = mantissa / 10;
  const double p_up = kPow10[-exp10 - 1];
  const bool shorter = static_cast<double>(tens) / p_up == d || static_cast<double>(tens + 1) / p_up == d;
  return shorter ? LongDecimal::kNotShortest : LongDecimal::kShortest;
}

// read_long_decimal by exact scaling, for any exponent of at most 19 places.
// Out of line, so that the common cases above keep a light frame.
[[gnu::noinline]] LongDecimal read_scaled_long_decimal(uint64_t mantissa, int64_t exp10, double& d) {
  if (exp10 < -19 || exp10 > 19) return LongDecimal::kUndecided;
  // Two roundings put this within a step or two of the nearest double,
  // which is the one whose interval holds the decimal.
  const double m = static_cast<double>(mantissa);
  d = exp10 < 0 ? m / kPow10[-exp10] : m * kPow10[exp10];
  ScaledDecimal scaled;
  for (int steps = 0;; ++steps) {
    if (!scaled.set(mantissa, exp10, d)) return LongDecimal::kUndecided;
    if (scaled.reads_as_d()) break;
    if (steps == 2) return LongDecimal::kUndecided;
    d = std::nextafter(d, scaled.above_d() ? HUGE_VAL : 0.0);
  }
  return scaled.is_shortest() ? LongDecimal::kShortest : LongDecimal::kNotShortest;
}

}  // namespace

LongDecimal read_long_decimal(uint64_t mantissa, int64_t exp10, double& d) {
  if (mantissa < (uint64_t{1} << 53) - 10 && exp10 >= -22 && exp10 <= 22)
    return read_exact_long_decimal(mantissa, exp10, d);
  if (mantissa >= 10000000000000000 && mantissa < ((uint64_t{1} << 53) - 1) * 10 && exp10 >= -22 && exp10 < 0) {
    const LongDecimal found = read_fraction_of_17_digits(mantissa, exp10, d);
    if (found != LongDecimal::kUndecided) return found;
  }
  return read_scaled_long_decimal(mantissa, exp10, d);
}

void put_digits(JsonOut& out, bool negative, const char* digits, size_t n, int exp) {
  put_layout(out, negative, digits, n, exp);
}

void put_short_decimal(JsonOut& out, bool negative, uint64_t mantissa, int exp10) {
  char digits[48];
  std::memset(digits, '0', sizeof digits);
  size_t n = 0;
  int exp = 0;
  decimal_digits(mantissa, exp10, digits, n, exp);
  put_layout(out, negative, digits, n, exp);
}

void put_value(JsonOut& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      out.put_literal("null");
      return;
    case Value::Kind::kBool:
      if (value.as_bool())
        out.put_literal("true");
      else
        out.put_literal("false");
      return;
    case Value::Kind::kUInt:
      put_u64(out, value.as_u64());
      return;
    case Value::Kind::kInt:
      put_i64(out, value.as_i64());
      return;
    case Value::Kind::kDouble:
      put_double(out, value.as_double());
      return;
    case Value::Kind::kString:
      put_string(out, value.as_string());
      return;
    case Value::Kind::kArray: {
      const Array& array = value.as_array();
      out.put('[');
      for (size_t i = 0; i < array.size(); ++i) {
        if (i != 0) out.put(',');
        put_value(out, array[i]);
      }
      out.put(']');
      return;
    }
    case Value::Kind::kObject:
      put_map(out, value.as_object());
      return;
  }
}

namespace {

// A key and its colon. A short key without escapes, the common case, is
// tested and copied as one word.
inline void put_key(JsonOut& out, const MapKey& key) {
  uint64_t word;
  size_t n;
  if (key.short_bytes(word, n)) {
    const int in_key = (1 << n) - 1;
    if ((escape_mask(_mm_cvtsi64_si128(static_cast<int64_t>(word))) & in_key) == 0) {
      char* w = out.room(10);
      w[0] = '"';
      std::memcpy(w + 1, &word, 8);
      w[1 + n] = '"';
      w[2 + n] = ':';
      out.advance(w + 3 + n);
      return;
    }
  }
  put_string(out, key);
  out.put(':');
}

}  // namespace

void put_map(JsonOut& out, const Map& map) {
  out.put('{');
  bool first = true;
  for (const auto& [key, member] : map) {
    if (!first) out.put(',');
    first = false;
    put_key(out, key);
    put_value(out, member);
  }
  out.put('}');
}

}  // namespace json_internal

void write_json_string(std::string_view text, std::string& out) {
  // A short text without escapes is quoted on the stack and appended in one
  // piece: cheaper than setting up a cursor for it.
  const size_t n = text.size();
  if (n <= 32) {
    char quoted[34];
    if (json_internal::copy_short_plain(text.data(), n, quoted + 1)) {
      quoted[0] = '"';
      quoted[n + 1] = '"';
      out.append(quoted, n + 2);
      return;
    }
  }
  json_internal::JsonOut sink(out);
  json_internal::put_string(sink, text);
}

void write_json_double(double d, std::string& out) {
  json_internal::JsonOut sink(out);
  json_internal::put_double(sink, d);
}

void write_json_u64(uint64_t v, std::string& out) {
  json_internal::JsonOut sink(out);
  json_internal::put_u64(sink, v);
}

void write_json_i64(int64_t v, std::string& out) {
  json_internal::JsonOut sink(out);
  json_internal::put_i64(sink, v);
}

void write_json(const Value& value, std::string& out) {
  json_internal::JsonOut sink(out);
  json_internal::put_value(sink, value);
}

std::string to_json(const Value& value) {
  std::string out;
  write_json(value, out);
  return out;
}

}  // namespace toolkit
