// The JSON reader: a recursive-descent parser over one text that builds a
// Value directly, with 16-byte scans through string bodies and an integer
// fast path for numbers. Errors carry a fixed description and the offset of
// the byte at which they were found.
#include <emmintrin.h>

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "toolkit/json.h"

namespace toolkit {

namespace {

// Arrays and objects nest at most this deep; entering one more level fails.
constexpr int kMaxDepth = 127;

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

const char* describe(Code code) {
  switch (code) {
    case Code::kEofValue: return "EOF while parsing a value";
    case Code::kEofList: return "EOF while parsing a list";
    case Code::kEofObject: return "EOF while parsing an object";
    case Code::kEofString: return "EOF while parsing a string";
    case Code::kExpectedValue: return "expected value";
    case Code::kExpectedIdent: return "expected ident";
    case Code::kExpectedColon: return "expected `:`";
    case Code::kExpectedCommaOrBracket: return "expected `,` or `]`";
    case Code::kExpectedCommaOrBrace: return "expected `,` or `}`";
    case Code::kKeyMustBeString: return "key must be a string";
    case Code::kTrailingComma: return "trailing comma";
    case Code::kTrailingCharacters: return "trailing characters";
    case Code::kInvalidNumber: return "invalid number";
    case Code::kNumberOutOfRange: return "number out of range";
    case Code::kInvalidEscape: return "invalid escape";
    case Code::kInvalidCodePoint: return "invalid unicode code point";
    case Code::kLoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::kUnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::kControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::kRecursionLimit: return "recursion limit exceeded";
  }
  return "";
}

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Bytes that end the plain run of a string body: the quote, the backslash,
// control characters and every non-ASCII byte (those are validated).
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

constexpr auto kHexValue = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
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

void append_utf8(uint32_t cp, std::string& out) {
  char buf[4];
  size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// Whether a number that std::from_chars found out of range is too large
// (rather than too small): the decimal exponent of its first significant
// digit is positive. `s` holds a number that passed the grammar.
bool magnitude_is_large(const char* s, const char* end) {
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

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool parse_document(Value& out) {
    if (!parse_value(out, 0)) return false;
    skip_ws();
    if (p_ != end_) return fail(Code::kTrailingCharacters, p_);
    return true;
  }

  JsonError error() const {
    JsonError e;
    e.description = describe(code_);
    if (at_ < 0) return e;  // empty text: line 1, column 0
    const char* const at = begin_ + at_;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++e.line;
        line_start = q + 1;
      }
    }
    e.column = static_cast<uint64_t>(at - line_start) + 1;
    return e;
  }

 private:
  bool fail(Code code, const char* at) { return fail_at(code, at - begin_); }
  // The text ended too early: the error stands at its last byte.
  bool fail_eof(Code code) { return fail_at(code, (end_ - begin_) - 1); }
  bool fail_at(Code code, ptrdiff_t offset) {
    code_ = code;
    at_ = offset;
    return false;
  }

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  bool parse_value(Value& out, int depth) {
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofValue);
    switch (*p_) {
      case '{':
        return parse_object(out, depth);
      case '[':
        return parse_array(out, depth);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't':
        if (!parse_literal("true", 4)) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!parse_literal("false", 5)) return false;
        out = Value(false);
        return true;
      case 'n':
        return parse_literal("null", 4);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number(out);
      default:
        return fail(Code::kExpectedValue, p_);
    }
  }

  bool parse_literal(const char* word, size_t len) {
    for (size_t i = 1; i < len; ++i) {
      if (p_ + i == end_) return fail_eof(Code::kEofValue);
      if (p_[i] != word[i]) return fail(Code::kExpectedIdent, p_ + i);
    }
    p_ += len;
    return true;
  }

  bool parse_array(Value& out, int depth) {
    if (depth >= kMaxDepth) return fail(Code::kRecursionLimit, p_);
    ++p_;
    out = Value(Array());
    Array& array = out.as_array();
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofList);
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!parse_value(array.emplace_back(), depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return fail_eof(Code::kEofList);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') return fail(Code::kTrailingComma, p_);
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      return fail(Code::kExpectedCommaOrBracket, p_);
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth >= kMaxDepth) return fail(Code::kRecursionLimit, p_);
    ++p_;
    out = Value(Map());
    Map& map = out.as_object();
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofObject);
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (*p_ != '"') return fail(Code::kKeyMustBeString, p_);
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (p_ == end_) return fail_eof(Code::kEofObject);
      if (*p_ != ':') return fail(Code::kExpectedColon, p_);
      ++p_;
      Value value;
      if (!parse_value(value, depth + 1)) return false;
      map.insert(std::move(key), std::move(value));
      skip_ws();
      if (p_ == end_) return fail_eof(Code::kEofObject);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_eof(Code::kEofValue);
        if (*p_ == '}') return fail(Code::kTrailingComma, p_);
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return fail(Code::kExpectedCommaOrBrace, p_);
    }
  }

  // p_ is at the opening quote; appends the decoded body to `out`.
  bool parse_string(std::string& out) {
    const char* q = p_ + 1;
    const char* run = q;
    for (;;) {
      while (end_ - q >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // A signed compare below 0x20 also catches every byte >= 0x80.
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
            _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0) {
          q += __builtin_ctz(static_cast<unsigned>(mask));
          goto stopped;
        }
        q += 16;
      }
      while (q < end_ && !kStringStop[static_cast<unsigned char>(*q)]) ++q;
      if (q == end_) return fail_eof(Code::kEofString);
    stopped:
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        out.append(run, q);
        p_ = q + 1;
        return true;
      }
      if (c == '\\') {
        out.append(run, q);
        if (!parse_escape(q, out)) return false;
        run = q;
        continue;
      }
      if (c < 0x20) return fail(Code::kControlCharacter, q);
      const size_t n = utf8_sequence_at(reinterpret_cast<const unsigned char*>(q),
                                        reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail(Code::kInvalidCodePoint, q);
      q += n;
    }
  }

  // q is at a backslash; on success it is left after the escape.
  bool parse_escape(const char*& q, std::string& out) {
    ++q;
    if (q == end_) return fail_eof(Code::kEofString);
    char decoded;
    switch (*q) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': {
        ++q;
        uint32_t cp;
        if (!parse_hex4(q, cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(Code::kLoneLeadingSurrogate, q - 1);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (q == end_) return fail_eof(Code::kEofString);
          if (*q != '\\') return fail(Code::kUnexpectedEndOfHexEscape, q);
          ++q;
          if (q == end_) return fail_eof(Code::kEofString);
          if (*q != 'u') return fail(Code::kUnexpectedEndOfHexEscape, q);
          ++q;
          uint32_t low;
          if (!parse_hex4(q, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail(Code::kLoneLeadingSurrogate, q - 1);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(cp, out);
        return true;
      }
      default:
        return fail(Code::kInvalidEscape, q);
    }
    out.push_back(decoded);
    ++q;
    return true;
  }

  bool parse_hex4(const char*& q, uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i, ++q) {
      if (q == end_) return fail_eof(Code::kEofString);
      const int h = kHexValue[static_cast<unsigned char>(*q)];
      if (h < 0) return fail(Code::kInvalidEscape, q);
      cp = (cp << 4) | static_cast<uint32_t>(h);
    }
    return true;
  }

  bool parse_number(Value& out) {
    const char* const start = p_;
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) {
      ++q;
      if (q == end_) return fail_eof(Code::kEofValue);
    }
    uint64_t magnitude = 0;
    bool overflow = false;
    if (*q == '0') {
      ++q;
      if (q < end_ && is_digit(*q)) return fail(Code::kInvalidNumber, q);
    } else if (is_digit(*q)) {
      do {
        const auto d = static_cast<uint64_t>(*q - '0');
        overflow |= __builtin_mul_overflow(magnitude, 10, &magnitude);
        overflow |= __builtin_add_overflow(magnitude, d, &magnitude);
        ++q;
      } while (q < end_ && is_digit(*q));
    } else {
      return fail(Code::kInvalidNumber, q);
    }
    bool integral = true;
    if (q < end_ && *q == '.') {
      integral = false;
      ++q;
      if (!digits_follow(q)) return false;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      integral = false;
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (!digits_follow(q)) return false;
    }
    p_ = q;
    if (integral && !overflow) {
      if (!negative) {
        out = Value(magnitude);
        return true;
      }
      if (magnitude != 0 && magnitude <= (uint64_t{1} << 63)) {
        out = Value::signed_int(static_cast<int64_t>(~magnitude + 1));
        return true;
      }
    }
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

  // At least one digit must stand at q; skips all of them.
  bool digits_follow(const char*& q) {
    if (q == end_) return fail_eof(Code::kEofValue);
    if (!is_digit(*q)) return fail(Code::kInvalidNumber, q);
    do ++q;
    while (q < end_ && is_digit(*q));
    return true;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  Code code_ = Code::kEofValue;
  ptrdiff_t at_ = -1;  // offset of the byte the error stands at
};

}  // namespace

std::string JsonError::to_string() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<Value, JsonError> parse_json(std::string_view text) {
  Parser parser(text);
  Value value;
  if (!parser.parse_document(value)) return parser.error();
  return value;
}

}  // namespace toolkit
