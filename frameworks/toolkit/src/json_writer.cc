// The JSON writer: the one compact text form of a Value, appended to a
// caller's string. Strings copy plain runs whole and escape through a table;
// doubles take the shortest round-trip digits in a fixed layout.
#include <emmintrin.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "toolkit/json.h"

namespace toolkit {

namespace {

// The letter after the backslash for each byte that must be escaped ('u'
// for the \u00XX form), or 0 for a byte written as it is.
constexpr auto kEscapeLetter = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Offset of the first byte in [p, end) that needs an escape, or end - p.
inline size_t plain_prefix(const char* p, const char* end) {
  const char* q = p;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i max_control = _mm_set1_epi8(0x1F);
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control);
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    q += 16;
  }
  while (q < end && kEscapeLetter[static_cast<unsigned char>(*q)] == 0) ++q;
  return static_cast<size_t>(q - p);
}

void write_array(const Array& array, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (const Value& item : array) {
    if (!first) out.push_back(',');
    first = false;
    write_json(item, out);
  }
  out.push_back(']');
}

void write_object(const Map& map, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out.push_back(',');
    first = false;
    write_json_string(key, out);
    out.push_back(':');
    write_json(value, out);
  }
  out.push_back('}');
}

}  // namespace

void write_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    const size_t run = plain_prefix(p, end);
    out.append(p, run);
    p += run;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    const char letter = kEscapeLetter[c];
    if (letter == 'u') {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, 6);
    } else {
      const char escape[2] = {'\\', letter};
      out.append(escape, 2);
    }
  }
  out.push_back('"');
}

void write_json_double(double d, std::string& out) {
  if (d == 0) {
    out.append(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: [-]D[.DDD]e(+|-)XX.
  char sci[32];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* q = sci;
  char buf[40];
  char* w = buf;
  if (*q == '-') *w++ = *q++;
  char digits[20];
  size_t n = 0;
  for (; *q != 'e'; ++q)
    if (*q != '.') digits[n++] = *q;
  ++q;
  const bool exp_negative = *q++ == '-';
  int exp = 0;
  for (; q < sci_end; ++q) exp = exp * 10 + (*q - '0');
  if (exp_negative) exp = -exp;

  if (exp >= 0 && exp <= 15) {
    const size_t int_digits = static_cast<size_t>(exp) + 1;
    if (n <= int_digits) {
      std::memcpy(w, digits, n);
      w += n;
      std::memset(w, '0', int_digits - n);
      w += int_digits - n;
      *w++ = '.';
      *w++ = '0';
    } else {
      std::memcpy(w, digits, int_digits);
      w += int_digits;
      *w++ = '.';
      std::memcpy(w, digits + int_digits, n - int_digits);
      w += n - int_digits;
    }
  } else if (exp < 0 && exp >= -5) {
    const size_t zeros = static_cast<size_t>(-exp - 1);
    *w++ = '0';
    *w++ = '.';
    std::memset(w, '0', zeros);
    w += zeros;
    std::memcpy(w, digits, n);
    w += n;
  } else {
    *w++ = digits[0];
    if (n > 1) {
      *w++ = '.';
      std::memcpy(w, digits + 1, n - 1);
      w += n - 1;
    }
    *w++ = 'e';
    *w++ = exp_negative ? '-' : '+';
    w = std::to_chars(w, buf + sizeof buf, exp_negative ? -exp : exp).ptr;
  }
  out.append(buf, static_cast<size_t>(w - buf));
}

void write_json_u64(uint64_t v, std::string& out) {
  char buf[24];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void write_json_i64(int64_t v, std::string& out) {
  char buf[24];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void write_json(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      out.append("null", 4);
      return;
    case Value::Kind::kBool:
      if (value.as_bool())
        out.append("true", 4);
      else
        out.append("false", 5);
      return;
    case Value::Kind::kUInt:
      write_json_u64(value.as_u64(), out);
      return;
    case Value::Kind::kInt:
      write_json_i64(value.as_i64(), out);
      return;
    case Value::Kind::kDouble:
      write_json_double(value.as_double(), out);
      return;
    case Value::Kind::kString:
      write_json_string(value.as_string(), out);
      return;
    case Value::Kind::kArray:
      write_array(value.as_array(), out);
      return;
    case Value::Kind::kObject:
      write_object(value.as_object(), out);
      return;
  }
}

std::string to_json(const Value& value) {
  std::string out;
  write_json(value, out);
  return out;
}

}  // namespace toolkit
