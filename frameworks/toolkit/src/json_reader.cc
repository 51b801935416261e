// The JSON reader: a recursive-descent parser that builds a Value directly.
// Containers are gathered on per-thread stacks and allocated once at their
// final size, string bodies are scanned 16 bytes at a time, and short
// decimals convert exactly without std::from_chars. An error carries a fixed
// description and the offset of the byte at which it was found. The same
// parser also transcodes: it writes a text's compact form without a Value
// where that form is plain from the text alone.
#include <emmintrin.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "json_out.h"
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

// Writes the UTF-8 form of a code point at w; returns the end.
char* put_utf8(uint32_t cp, char* w) {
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

// Reused by every parse on a thread so that a parse allocates little beyond
// the Value it returns: containers are built at their final size from these
// stacks, and a string with escapes is decoded here before it is copied out.
struct Scratch {
  std::vector<Value> items;         // elements of the arrays being parsed
  std::vector<Map::Entry> members;  // members of the objects being parsed
  std::unique_ptr<char[]> chars;    // the string body being decoded
  size_t chars_size = 0;

  char* chars_for(size_t n) {
    if (n > chars_size) {
      chars.reset(new char[n]);
      chars_size = n;
    }
    return chars.get();
  }

  // Drops what an early error left behind, and memory a huge text made.
  void reset() {
    items.clear();
    members.clear();
    constexpr size_t kKeepBytes = size_t{1} << 20;
    if (items.capacity() * sizeof(Value) > kKeepBytes) std::vector<Value>().swap(items);
    if (members.capacity() * sizeof(Map::Entry) > kKeepBytes) std::vector<Map::Entry>().swap(members);
    if (chars_size > kKeepBytes) {
      chars.reset();
      chars_size = 0;
    }
  }
};

// Objects up to this many members find a repeated key by a linear search of
// the stack; larger ones move into their Map, whose index takes over.
constexpr size_t kLinearMembers = 32;

// Decimals below this many units have at most 15 significant digits.
constexpr uint64_t kMaxShortDecimal = 1000000000000000;

// Exact powers of ten as doubles (10^22 is the largest).
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

class Parser {
 public:
  Parser(std::string_view text, Scratch& scratch)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), scratch_(scratch) {}

  bool parse_document(Value& out) {
    if (!parse_value(out, 0)) return false;
    skip_ws();
    if (p_ != end_) return fail(Code::kTrailingCharacters, p_);
    return true;
  }

  // Writes the compact text of the document straight to `out`: the same
  // bytes as writing the Value that parse_document builds, which it shares
  // the grammar, the number reading and the string checks with. False at
  // any error and wherever only the Value path can decide (a string with
  // escapes, a repeated key, an object wider than the linear search, the
  // depth limit); `out` is then to be discarded.
  bool transcode_document(json_internal::JsonOut& out) {
    if (!transcode_value(out, 0)) return false;
    skip_ws();
    return p_ == end_;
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
    // Compact text has no whitespace at all: one test in the common case.
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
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
        std::string_view text;
        if (!parse_string(text)) return false;
        out = Value(text);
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
        if (!parse_literal("null", 4)) return false;
        out = Value();  // the slot may hold a repeated key's earlier value
        return true;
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

  bool transcode_value(json_internal::JsonOut& out, int depth) {
    skip_ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return transcode_object(out, depth);
      case '[':
        return transcode_array(out, depth);
      case '"': {
        std::string_view body;
        if (!plain_string(body)) return false;
        put_quoted(out, body);
        return true;
      }
      case 't':
        if (!parse_literal("true", 4)) return false;
        out.put_literal("true");
        return true;
      case 'f':
        if (!parse_literal("false", 5)) return false;
        out.put_literal("false");
        return true;
      case 'n':
        if (!parse_literal("null", 4)) return false;
        out.put_literal("null");
        return true;
      default:
        if (*p_ != '-' && !is_digit(*p_)) return false;
        return transcode_number(out);
    }
  }

  // Out of line, so that the other kinds of value keep few registers.
  [[gnu::noinline]] bool transcode_number(json_internal::JsonOut& out) {
    NumberText n;
    if (!scan_number(n)) return false;
    if (!n.integral && n.mantissa != 0 && n.mantissa < kMaxShortDecimal && is_exact_decimal(n)) {
      // Its own digits are the shortest ones (see put_short_decimal).
      json_internal::put_short_decimal(out, n.negative, n.mantissa, static_cast<int>(n.exp10));
      return true;
    }
    Value number;
    if (!number_value(n, number)) return false;
    if (number.is_double()) {
      json_internal::put_double(out, number.as_double());
    } else {
      // An integer's text has no sign but a minus and no leading zero: it
      // is already its written form.
      out.put(n.start, static_cast<size_t>(p_ - n.start));
    }
    return true;
  }

  bool transcode_array(json_internal::JsonOut& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    skip_ws();
    if (p_ == end_) return false;
    out.put('[');
    if (*p_ == ']') {
      ++p_;
      out.put(']');
      return true;
    }
    for (;;) {
      // After a comma a closing bracket is no value: a trailing comma fails.
      if (!transcode_value(out, depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        out.put(',');
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      out.put(']');
      return true;
    }
  }

  bool transcode_object(json_internal::JsonOut& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    skip_ws();
    if (p_ == end_) return false;
    out.put('{');
    if (*p_ == '}') {
      ++p_;
      out.put('}');
      return true;
    }
    // Keys without escapes read as they stand, so a repeat is a repeat of
    // the same bytes.
    struct Key {
      const char* data;
      size_t size;
    } keys[kLinearMembers];  // left unset: only the first `count` are read
    size_t count = 0;
    uint64_t seen = 0;
    for (;;) {
      if (*p_ != '"' || count == kLinearMembers) return false;
      std::string_view key;
      if (!plain_string(key)) return false;
      const uint64_t mark_bit = key_mark(key);
      if ((seen & mark_bit) != 0) {
        for (size_t i = 0; i < count; ++i)
          if (std::string_view(keys[i].data, keys[i].size) == key) return false;
      }
      seen |= mark_bit;
      keys[count++] = Key{key.data(), key.size()};
      put_quoted(out, key);
      skip_ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      out.put(':');
      if (!transcode_value(out, depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ == end_) return false;
        out.put(',');
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      out.put('}');
      return true;
    }
  }

  // A string at p_ without escapes: its body as it stands in the text,
  // which is also its written form (it holds no quote, backslash or
  // control character).
  bool plain_string(std::string_view& body) {
    const char* const start = p_ + 1;
    const char* q = start;
    for (;;) {
      if (!find_string_stop(q)) return false;
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        body = std::string_view(start, static_cast<size_t>(q - start));
        p_ = q + 1;
        return true;
      }
      if (c < 0x80 || !skip_utf8(q)) return false;  // an escape, a control, bad UTF-8
    }
  }

  static void put_quoted(json_internal::JsonOut& out, std::string_view body) {
    const size_t n = body.size();
    char* w = out.room(n + 2);
    w[0] = '"';
    if (n <= 16) {
      // Whole words that overlap: no call for a short text.
      const char* p = body.data();
      if (n >= 8) {
        std::memcpy(w + 1, p, 8);
        std::memcpy(w + 1 + n - 8, p + n - 8, 8);
      } else if (n >= 4) {
        std::memcpy(w + 1, p, 4);
        std::memcpy(w + 1 + n - 4, p + n - 4, 4);
      } else {
        for (size_t i = 0; i < n; ++i) w[1 + i] = p[i];
      }
    } else {
      std::memcpy(w + 1, body.data(), n);
    }
    w[n + 1] = '"';
    out.advance(w + n + 2);
  }

  bool parse_literal(const char* word, size_t len) {
    for (size_t i = 1; i < len; ++i) {
      if (p_ + i == end_) return fail_eof(Code::kEofValue);
      if (p_[i] != word[i]) return fail(Code::kExpectedIdent, p_ + i);
    }
    p_ += len;
    return true;
  }

  // Parses the value at p_ into slot `index` of a scratch stack. A scalar
  // is parsed in place; a container first into a local, as it grows the
  // same stacks and may move the slot.
  template <typename Stack, typename Slot>
  bool parse_into(Stack& stack, size_t index, Slot slot, int depth) {
    skip_ws();
    if (p_ != end_ && (*p_ == '[' || *p_ == '{')) {
      Value nested;
      if (!parse_value(nested, depth)) return false;
      slot(stack[index]) = std::move(nested);
      return true;
    }
    return parse_value(slot(stack[index]), depth);
  }

  bool parse_array(Value& out, int depth) {
    if (depth >= kMaxDepth) return fail(Code::kRecursionLimit, p_);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofList);
    if (*p_ == ']') {
      ++p_;
      out = Value(Array());
      return true;
    }
    std::vector<Value>& items = scratch_.items;
    const size_t mark = items.size();
    for (;;) {
      items.emplace_back();
      if (!parse_into(items, items.size() - 1, [](Value& v) -> Value& { return v; }, depth + 1)) return false;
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
        const auto first = items.begin() + static_cast<ptrdiff_t>(mark);
        out = Value(Array(std::make_move_iterator(first), std::make_move_iterator(items.end())));
        items.erase(first, items.end());
        return true;
      }
      return fail(Code::kExpectedCommaOrBracket, p_);
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth >= kMaxDepth) return fail(Code::kRecursionLimit, p_);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_eof(Code::kEofObject);
    if (*p_ == '}') {
      ++p_;
      out = Value(Map());
      return true;
    }
    std::vector<Map::Entry>& members = scratch_.members;
    const size_t mark = members.size();
    Map* spilled = nullptr;  // set once the object outgrows the linear search
    uint64_t seen = 0;       // key_mark of every key so far
    for (;;) {
      if (*p_ != '"') return fail(Code::kKeyMustBeString, p_);
      std::string_view key;
      if (!parse_string(key)) return false;
      members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
      const size_t index = members.size() - 1;
      skip_ws();
      if (p_ == end_) return fail_eof(Code::kEofObject);
      if (*p_ != ':') return fail(Code::kExpectedColon, p_);
      ++p_;
      // A repeated key keeps its first place and takes the new value. Only
      // a key whose mark was seen before can be a repeat.
      size_t slot = index;
      if (spilled == nullptr) {
        const uint64_t mark_bit = key_mark(members[index].first);
        if ((seen & mark_bit) != 0) slot = find_member(members, mark, index);
        seen |= mark_bit;
      }
      if (!parse_into(members, slot, [](Map::Entry& e) -> Value& { return e.second; }, depth + 1)) return false;
      if (spilled != nullptr) {
        spilled->insert(std::move(members[index].first), std::move(members[index].second));
        members.pop_back();
      } else if (slot != index) {
        members.pop_back();
      } else if (members.size() - mark > kLinearMembers) {
        spilled = &spill(out, members, mark);
      }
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
        if (spilled == nullptr) spill(out, members, mark);
        return true;
      }
      return fail(Code::kExpectedCommaOrBrace, p_);
    }
  }

  // One of 64 bits, picked by a key's length and its first and last bytes:
  // equal keys have equal marks.
  static uint64_t key_mark(std::string_view key) {
    const unsigned h = key.empty() ? 0
                                   : static_cast<unsigned>(key.size() * 7 + static_cast<unsigned char>(key[0]) +
                                                           static_cast<unsigned char>(key.back()) * 3);
    return uint64_t{1} << (h & 63);
  }

  // The earlier member in [mark, index) with the key of member `index`, or
  // `index` itself when there is none.
  static size_t find_member(const std::vector<Map::Entry>& members, size_t mark, size_t index) {
    const std::string& key = members[index].first;
    const size_t n = key.size();
    for (size_t i = mark; i < index; ++i) {
      const std::string& other = members[i].first;
      if (other.size() == n && (n == 0 || (other[0] == key[0] && std::memcmp(other.data(), key.data(), n) == 0)))
        return i;
    }
    return index;
  }

  // Moves the members above `mark` into a new Map held by `out`, in one
  // allocation of the exact size.
  static Map& spill(Value& out, std::vector<Map::Entry>& members, size_t mark) {
    const auto first = members.begin() + static_cast<ptrdiff_t>(mark);
    out = Value(Map::from_distinct(
        std::vector<Map::Entry>(std::make_move_iterator(first), std::make_move_iterator(members.end()))));
    members.erase(first, members.end());
    return out.as_object();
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

  // p_ is at the opening quote; `out` receives the decoded body, which lies
  // in the text itself or, when it held escapes, in the scratch buffer until
  // the next string is parsed.
  bool parse_string(std::string_view& out) {
    const char* const body = p_ + 1;
    const char* q = body;
    if (find_string_stop(q) && *q == '"') {
      out = std::string_view(body, static_cast<size_t>(q - body));
      p_ = q + 1;
      return true;
    }
    return parse_string_rest(body, q, out);
  }

  // parse_string past a plain run that did not end at the closing quote;
  // out of line so that the common case keeps few registers.
  [[gnu::noinline]] bool parse_string_rest(const char* body, const char* q, std::string_view& out) {
    for (;;) {
      if (q == end_) return fail_eof(Code::kEofString);
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        out = std::string_view(body, static_cast<size_t>(q - body));
        p_ = q + 1;
        return true;
      }
      if (c == '\\') return parse_escaped_string(body, q, out);
      if (c < 0x20) return fail(Code::kControlCharacter, q);
      if (!skip_utf8(q)) return false;
      if (!find_string_stop(q)) return fail_eof(Code::kEofString);
    }
  }

  // The slow path of parse_string from the first backslash at q: decodes
  // into the scratch buffer.
  // Decoding never makes a text longer, so the rest of the input bounds it.
  bool parse_escaped_string(const char* body, const char* q, std::string_view& out) {
    char* const buf = scratch_.chars_for(static_cast<size_t>(end_ - body));
    std::memcpy(buf, body, static_cast<size_t>(q - body));
    char* w = buf + (q - body);
    for (;;) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c == '\\') {
        if (!parse_escape(q, w)) return false;
      } else if (c < 0x20) {
        return fail(Code::kControlCharacter, q);
      } else {
        const char* start = q;
        if (!skip_utf8(q)) return false;
        std::memcpy(w, start, static_cast<size_t>(q - start));
        w += q - start;
      }
      const char* run = q;
      if (!find_string_stop(q)) return fail_eof(Code::kEofString);
      std::memcpy(w, run, static_cast<size_t>(q - run));
      w += q - run;
    }
    out = std::string_view(buf, static_cast<size_t>(w - buf));
    p_ = q + 1;
    return true;
  }

  // q is at a backslash; on success it is left after the escape and the
  // decoded bytes are written at w.
  bool parse_escape(const char*& q, char*& w) {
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
        w = put_utf8(cp, w);
        return true;
      }
      default:
        return fail(Code::kInvalidEscape, q);
    }
    *w++ = decoded;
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

  // What scan_number reads of a number: its digits as one integer (exact
  // while there are at most 19 of them), the power of ten that scales it,
  // and its form.
  struct NumberText {
    const char* start;
    const char* int_start;
    uint64_t mantissa;
    int64_t exp10;
    ptrdiff_t digits;  // integer and fraction digits together
    bool negative;
    bool integral;     // no fraction and no exponent
  };

  // Reads the number at p_ by the grammar and leaves p_ after it.
  bool scan_number(NumberText& n) {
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
      do mantissa = mantissa * 10 + static_cast<uint64_t>(*q++ - '0');
      while (q < end_ && is_digit(*q));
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
      do mantissa = mantissa * 10 + static_cast<uint64_t>(*q++ - '0');
      while (q < end_ && is_digit(*q));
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
    return true;
  }

  // Both factors of a short decimal are exact, so the one rounding step of
  // mantissa * 10^exp10 rounds correctly.
  static bool is_exact_decimal(const NumberText& n) {
    return n.digits <= 19 && n.mantissa <= (uint64_t{1} << 53) && n.exp10 >= -22 && n.exp10 <= 22;
  }

  bool parse_number(Value& out) {
    NumberText n;
    if (!scan_number(n)) return false;
    return number_value(n, out);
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
  Scratch& scratch_;
  Code code_ = Code::kEofValue;
  ptrdiff_t at_ = -1;  // offset of the byte the error stands at
};

}  // namespace

std::string JsonError::to_string() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

}  // namespace

bool transcode_json(std::string_view text, std::string& out) {
  const size_t before = out.size();
  bool ok;
  {
    json_internal::JsonOut sink(out);
    Parser parser(text, thread_scratch());
    ok = parser.transcode_document(sink);
  }
  if (!ok) out.resize(before);
  return ok;
}

Result<Value, JsonError> parse_json(std::string_view text) {
  Scratch& scratch = thread_scratch();
  Parser parser(text, scratch);
  Value value;
  const bool ok = parser.parse_document(value);
  scratch.reset();
  if (!ok) return parser.error();
  return value;
}

}  // namespace toolkit
