// JsonScanner: the cursor, error codes and grammar pieces that the JSON
// reader (json_reader.cc, which builds a Value) and the transcoder
// (json_transcoder.cc, which writes compact text) share, so that both read
// exactly one grammar. Internal to the toolkit library.
#pragma once

#include <emmintrin.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "toolkit/value.h"

namespace toolkit::json_internal {

// Arrays and objects nest at most this deep; entering one more level fails.
inline constexpr int kMaxDepth = 127;

enum class Code : uint8_t {
  kEofValue,
  kEofList,
  kEofObject,
  kEofString,
  kExpectedValue,
  kExpectedIdent,
  kExpectedColon,
  kExpectedCommaOrBracket,
  kExpectedCommaOrBrace,
  kKeyMustBeString,
  kTrailingComma,
  kTrailingCharacters,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidEscape,
  kInvalidCodePoint,
  kLoneLeadingSurrogate,
  kUnexpectedEndOfHexEscape,
  kControlCharacter,
  kRecursionLimit,
};

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Bytes that end the plain run of a string body: the quote, the backslash,
// control characters and every non-ASCII byte (those are validated).
inline constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// Length of the well-formed UTF-8 sequence whose lead byte (>= 0x80) is at
// q, or 0 when the bytes there are not one.
inline size_t utf8_sequence_at(const unsigned char* q, const unsigned char* end) {
  const unsigned c = q[0];
  const size_t avail = static_cast<size_t>(end - q);
  auto cont = [&](size_t i, unsigned lo, unsigned hi) { return i < avail && q[i] >= lo && q[i] <= hi; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c < 0xF0) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c < 0xF5) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

constexpr auto kHexValue = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();

// Writes the UTF-8 form of a code point at w; returns the end.
inline char* put_utf8(uint32_t cp, char* w) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// Whether a number that std::from_chars found out of range is too large
// (rather than too small): the decimal exponent of its first significant
// digit is positive. `s` holds a number that passed the grammar.
inline bool magnitude_is_large(const char* s, const char* end) {
  if (*s == '-') ++s;
  int64_t lead = 0;  // exponent of the first significant digit
  bool found = false;
  int64_t int_digits = 0;
  const char* q = s;
  for (; q < end && is_digit(*q); ++q, ++int_digits) {
    if (!found && *q != '0') {
      found = true;
      lead = -int_digits;  // corrected by the digit count below
    }
  }
  if (found) lead += int_digits - 1;
  if (q < end && *q == '.') {
    ++q;
    for (int64_t i = 1; q < end && is_digit(*q); ++q, ++i) {
      if (!found && *q != '0') {
        found = true;
        lead = -i;
      }
    }
  }
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    bool neg = false;
    if (*q == '+' || *q == '-') neg = *q++ == '-';
    int64_t exp = 0;
    for (; q < end; ++q)
      if (exp < 1000000000) exp = exp * 10 + (*q - '0');
    lead += neg ? -exp : exp;
  }
  return found && lead > 0;
}

// Objects up to this many members find a repeated key by a linear search of
// the stack; larger ones move into their Map, whose index takes over.
inline constexpr size_t kLinearMembers = 32;

// Decimals below this many units have at most 15 significant digits.
inline constexpr uint64_t kMaxShortDecimal = 1000000000000000;

// Exact powers of ten as doubles (10^22 is the largest).
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The read position in one JSON text and the first error found in it.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

 protected:
  bool fail(Code code, const char* at) { return fail_at(code, at - begin_); }
  // The text ended too early: the error stands at its last byte.
  bool fail_eof(Code code) { return fail_at(code, (end_ - begin_) - 1); }
  bool fail_at(Code code, ptrdiff_t offset) {
    code_ = code;
    at_ = offset;
    return false;
  }

  void skip_ws() {
    // Compact text has no whitespace at all: one test in the common case.
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  bool parse_literal(const char* word, size_t len) {
    for (size_t i = 1; i < len; ++i) {
      if (p_ + i == end_) return fail_eof(Code::kEofValue);
      if (p_[i] != word[i]) return fail(Code::kExpectedIdent, p_ + i);
    }
    p_ += len;
    return true;
  }

  // One of 64 bits, picked by a key's length and its first and last bytes:
  // equal keys have equal marks.
  static uint64_t key_mark(std::string_view key) {
    const unsigned h = key.empty() ? 0
                                   : static_cast<unsigned>(key.size() * 7 + static_cast<unsigned char>(key[0]) +
                                                           static_cast<unsigned char>(key.back()) * 3);
    return uint64_t{1} << (h & 63);
  }

  // Advances q to the first byte that ends a plain run of a string body;
  // false when the text ends first.
  bool find_string_stop(const char*& q) const {
    while (end_ - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      // A signed compare below 0x20 also catches every byte >= 0x80.
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
          _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) {
        q += __builtin_ctz(static_cast<unsigned>(mask));
        return true;
      }
      q += 16;
    }
    while (q < end_ && !kStringStop[static_cast<unsigned char>(*q)]) ++q;
    return q < end_;
  }

  // q stands at a byte >= 0x80 of a string body: steps over its sequence.
  bool skip_utf8(const char*& q) {
    const size_t n = utf8_sequence_at(reinterpret_cast<const unsigned char*>(q),
                                      reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) return fail(Code::kInvalidCodePoint, q);
    q += n;
    return true;
  }

  // q stands at the 'u' of a \u escape: reads its code point, a leading
  // surrogate together with the trailing surrogate escape that must follow
  // it, and leaves q after the escape.
  bool scan_unicode_escape(const char*& q, uint32_t& cp) {
    ++q;
    if (!parse_hex4(q, cp)) return false;
    // A trailing surrogate on its own stands for no character.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(Code::kInvalidCodePoint, q - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Only a trailing surrogate escape may follow a leading one: the
      // closing quote, any other character or escape leaves it alone.
      if (q == end_) return fail_eof(Code::kEofString);
      if (*q != '\\') return fail(Code::kLoneLeadingSurrogate, q);
      ++q;
      if (q == end_) return fail_eof(Code::kEofString);
      if (*q != 'u') return fail(Code::kLoneLeadingSurrogate, q);
      ++q;
      uint32_t low;
      if (!parse_hex4(q, low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(Code::kLoneLeadingSurrogate, q - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    return true;
  }

  // The four hexadecimal digits of a \u escape at q; a line that ends
  // among them ends the string.
  bool parse_hex4(const char*& q, uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i, ++q) {
      if (q == end_) return fail_eof(Code::kEofString);
      const int h = kHexValue[static_cast<unsigned char>(*q)];
      if (h < 0) return fail(Code::kUnexpectedEndOfHexEscape, q);
      cp = (cp << 4) | static_cast<uint32_t>(h);
    }
    return true;
  }

  // What scan_number reads of a number: its digits as one integer (exact
  // while there are at most 19 of them), the power of ten that scales it,
  // and its form.
  struct NumberText {
    const char* start;
    const char* int_start;
    uint64_t mantissa;
    int64_t exp10;
    ptrdiff_t digits;      // integer and fraction digits together
    ptrdiff_t int_digits;  // the fraction's, if any, follow a point after them
    bool negative;
    bool integral;     // no fraction and no exponent
  };

  // Steps q over the run of digits at q (at least one) and appends them to
  // `mantissa`, wrapping as the digit-by-digit sum does. One by one up to
  // eight, which most integer parts do not reach, then as scan_digit_words.
  void scan_digits(const char*& q, uint64_t& mantissa) const {
    const char* const eighth = q + 8;
    do {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*q++ - '0');
      if (q == eighth) return scan_digit_words(q, mantissa);
    } while (q < end_ && is_digit(*q));
  }

  // scan_digits a word of eight bytes at a time, the digits of a word that
  // ends the run included.
  [[gnu::always_inline]] void scan_digit_words(const char*& q, uint64_t& mantissa) const {
    static constexpr uint64_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    while (end_ - q >= 8) {
      uint64_t word;
      std::memcpy(&word, q, 8);
      // Each byte is a digit exactly when it is at least '0' and adding 0x46
      // leaves it below 0x80 (it is at most '9'); neither step carries out
      // of a digit, so the lowest byte flagged is the first that is none.
      const uint64_t digits = word - 0x3030303030303030;
      const uint64_t none = ((word + 0x4646464646464646) | digits) & 0x8080808080808080;
      if (none != 0) {
        // The k digits before it, moved up so that zeros lead them.
        const int k = __builtin_ctzll(none) / 8;
        if (k != 0) {
          mantissa = mantissa * kPow10[k] + eight_digits(digits << (8 * (8 - k)));
          q += k;
        }
        return;
      }
      mantissa = mantissa * 100000000 + eight_digits(digits);
      q += 8;
    }
    while (q < end_ && is_digit(*q)) mantissa = mantissa * 10 + static_cast<uint64_t>(*q++ - '0');
  }

  // The value of eight digits (0 to 9, one a byte, the first lowest).
  static uint64_t eight_digits(uint64_t digits) {
    // Pairs, then quads, then the eight: three multiplications.
    uint64_t v = (digits * 10) + (digits >> 8);
    return (((v & 0x000000FF000000FF) * (100 + (uint64_t{1000000} << 32))) +
            (((v >> 16) & 0x000000FF000000FF) * (1 + (uint64_t{10000} << 32)))) >>
           32;
  }

  // Reads the number at p_ by the grammar and leaves p_ after it. Inline in
  // its callers, whose number kinds it decides.
  [[gnu::always_inline]] bool scan_number(NumberText& n) {
    const char* q = p_;
    n.start = p_;
    n.negative = *q == '-';
    if (n.negative) {
      ++q;
      if (q == end_) return fail_eof(Code::kEofValue);
    }
    // Wrapping, and then unused, beyond 19 digits.
    uint64_t mantissa = 0;
    n.int_start = q;
    if (*q == '0') {
      ++q;
      if (q < end_ && is_digit(*q)) return fail(Code::kInvalidNumber, q);
    } else if (is_digit(*q)) {
      scan_digits(q, mantissa);
    } else {
      return fail(Code::kInvalidNumber, q);
    }
    const ptrdiff_t int_digits = q - n.int_start;
    n.integral = true;
    n.exp10 = 0;
    ptrdiff_t frac_digits = 0;
    if (q < end_ && *q == '.') {
      n.integral = false;
      ++q;
      if (!digit_follows(q)) return false;
      const char* frac = q;
      // Fractions are where full-precision numbers keep most digits.
      scan_digit_words(q, mantissa);
      frac_digits = q - frac;
      n.exp10 = -frac_digits;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      n.integral = false;
      ++q;
      bool exp_negative = false;
      if (q < end_ && (*q == '+' || *q == '-')) exp_negative = *q++ == '-';
      if (!digit_follows(q)) return false;
      int64_t exp = 0;
      do {
        if (exp < 1000000000) exp = exp * 10 + (*q - '0');
        ++q;
      } while (q < end_ && is_digit(*q));
      n.exp10 += exp_negative ? -exp : exp;
    }
    p_ = q;
    n.mantissa = mantissa;
    n.digits = int_digits + frac_digits;
    n.int_digits = int_digits;
    return true;
  }

  // Both factors of a short decimal are exact, so the one rounding step of
  // mantissa * 10^exp10 rounds correctly.
  static bool is_exact_decimal(const NumberText& n) {
    return n.digits <= 19 && n.mantissa <= (uint64_t{1} << 53) && n.exp10 >= -22 && n.exp10 <= 22;
  }


  bool number_value(const NumberText& n, Value& out) {
    if (n.digits > 19) return parse_long_number(out, n.start, n.int_start, p_, n.negative, n.integral);
    const uint64_t mantissa = n.mantissa;
    if (n.integral) {
      if (!n.negative) {
        out = Value(mantissa);
        return true;
      }
      if (mantissa != 0 && mantissa <= (uint64_t{1} << 63)) {
        out = Value::signed_int(static_cast<int64_t>(~mantissa + 1));
        return true;
      }
    }
    if (is_exact_decimal(n)) {
      double d = static_cast<double>(mantissa);
      d = n.exp10 < 0 ? d / kPow10[-n.exp10] : d * kPow10[n.exp10];
      out = Value(n.negative ? -d : d);
      return true;
    }
    if (mantissa == 0) {
      out = Value(n.negative ? -0.0 : 0.0);
      return true;
    }
    return parse_general_number(out, n.start, p_, n.negative);
  }

  // A number of more than 19 digits in [start, q): an unsigned integer when
  // it is one that fits, else the general path. Out of line, as are the
  // paths below, so that short numbers keep few registers.
  [[gnu::noinline]] bool parse_long_number(Value& out, const char* start, const char* int_start, const char* q,
                                           bool negative, bool integral) {
    if (integral && q - int_start == 20) {
      // Twenty digits may still fit an unsigned 64-bit integer.
      uint64_t mantissa = 0;
      bool overflow = false;
      for (const char* d = int_start; d < q; ++d) {
        overflow |= __builtin_mul_overflow(mantissa, 10, &mantissa);
        overflow |= __builtin_add_overflow(mantissa, static_cast<uint64_t>(*d - '0'), &mantissa);
      }
      if (!overflow && !negative) {
        out = Value(mantissa);
        return true;
      }
    }
    return parse_general_number(out, start, q, negative);
  }

  // Any number in [start, q) that passed the grammar, through from_chars.
  [[gnu::noinline]] bool parse_general_number(Value& out, const char* start, const char* q, bool negative) {
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, q, d);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_is_large(start, q)) return fail(Code::kNumberOutOfRange, q - 1);
      d = negative ? -0.0 : 0.0;  // underflow reads as zero
    }
    out = Value(d);
    return true;
  }

  // A digit must stand at q.
  bool digit_follows(const char* q) {
    if (q == end_) return fail_eof(Code::kEofValue);
    if (!is_digit(*q)) return fail(Code::kInvalidNumber, q);
    return true;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  Code code_ = Code::kEofValue;
  ptrdiff_t at_ = -1;  // offset of the byte the error stands at
};

}  // namespace toolkit::json_internal
