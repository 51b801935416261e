#include "toolkit/compact_json.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace toolkit {

namespace {

inline int mask_of(__m128i hits) { return _mm_movemask_epi8(hits); }
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The first quote or backslash in [p, end), or end.
const char* find_quote_or_backslash(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = load16(p);
    const int mask = mask_of(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

// One past the closing quote of the string whose opening quote is at p.
const char* skip_string(const char* p, const char* end) {
  ++p;
  for (;;) {
    p = find_quote_or_backslash(p, end);
    if (p >= end) return end;
    if (*p == '"') return p + 1;
    // A backslash and its letter; the digits of a \u escape are no quotes.
    p += 2;
  }
}

// The bytes of 32 that matter to skipping a container, as bit masks (bit i
// for byte i).
struct BlockBits {
  uint32_t quote = 0;
  uint32_t backslash = 0;
  uint32_t open = 0;   // [ and {
  uint32_t close = 0;  // ] and }
};

inline BlockBits block_bits(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Clearing bit 5 folds { and } onto [ and ], and no other byte onto them.
  const __m128i fold = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i open = _mm_set1_epi8('[');
  const __m128i close = _mm_set1_epi8(']');
  BlockBits bits;
  for (int half = 0; half < 2; ++half) {
    const __m128i v = load16(p + 16 * half);
    const __m128i folded = _mm_and_si128(v, fold);
    const int shift = 16 * half;
    bits.quote |= static_cast<uint32_t>(mask_of(_mm_cmpeq_epi8(v, quote))) << shift;
    bits.backslash |= static_cast<uint32_t>(mask_of(_mm_cmpeq_epi8(v, backslash))) << shift;
    bits.open |= static_cast<uint32_t>(mask_of(_mm_cmpeq_epi8(folded, open))) << shift;
    bits.close |= static_cast<uint32_t>(mask_of(_mm_cmpeq_epi8(folded, close))) << shift;
  }
  return bits;
}

// Bit i holds the parity of the bits 0..i of x.
inline uint32_t prefix_xor(uint32_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  return x;
}

// Where a container skip stands between two blocks.
struct SkipState {
  size_t depth = 0;
  bool in_string = false;
  bool escaped_first = false;  // the block starts with the byte after a backslash
};

// One block that holds a backslash, byte by byte where it matters: a
// backslash in a string takes the byte after it along. Returns the offset
// one past the container's end, or 0 when it goes on.
unsigned skip_block_with_escapes(const BlockBits& b, SkipState& s) {
  uint32_t events = b.quote | b.backslash | b.open | b.close;
  if (s.escaped_first) events &= ~uint32_t{1};
  s.escaped_first = false;
  while (events != 0) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(events));
    const uint32_t bit = uint32_t{1} << i;
    events &= events - 1;
    if (s.in_string) {
      if ((b.quote & bit) != 0) {
        s.in_string = false;
      } else if ((b.backslash & bit) != 0) {
        if (i < 31)
          events &= ~(bit << 1);
        else
          s.escaped_first = true;
      }
    } else if ((b.quote & bit) != 0) {
      s.in_string = true;
    } else if ((b.open & bit) != 0) {
      ++s.depth;
    } else if ((b.close & bit) != 0 && --s.depth == 0) {
      return i + 1;
    }
  }
  return 0;
}

// One past the bracket or brace that closes the one at p. The text is read
// 32 bytes at a time: the quotes of a block without backslashes tell which
// of its bytes lie in strings at once, and only the brackets and braces
// outside strings are then looked at one by one.
const char* skip_container(const char* p, const char* end) {
  constexpr size_t kBlock = 32;
  SkipState s;
  for (const char* block = p; block < end; block += kBlock) {
    const size_t avail = static_cast<size_t>(end - block);
    BlockBits b;
    if (avail >= kBlock) {
      b = block_bits(block);
    } else if (static_cast<size_t>(end - p) >= kBlock) {
      // The last bytes: the 32 that end with the text, the earlier ones
      // (read already) shifted out.
      b = block_bits(end - kBlock);
      const unsigned shift = static_cast<unsigned>(kBlock - avail);
      b.quote >>= shift;
      b.backslash >>= shift;
      b.open >>= shift;
      b.close >>= shift;
    } else {
      // A short text, padded with zeros, which are none of those bytes.
      char padded[kBlock] = {};
      std::memcpy(padded, block, avail);
      b = block_bits(padded);
    }
    if (b.backslash != 0 || s.escaped_first) {
      if (const unsigned past = skip_block_with_escapes(b, s); past != 0) return block + past;
      continue;
    }
    // Bit i set for an opening quote and the string bytes after it, up to
    // the closing quote (excluded).
    const uint32_t in_string = prefix_xor(b.quote) ^ (s.in_string ? ~uint32_t{0} : 0);
    uint32_t brackets = (b.open | b.close) & ~in_string;
    while (brackets != 0) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(brackets));
      brackets &= brackets - 1;
      if ((b.open >> i) & 1)
        ++s.depth;
      else if (--s.depth == 0)
        return block + i + 1;
    }
    s.in_string = (in_string >> 31) != 0;
  }
  return end;
}

// One past a number or literal: it ends at the comma or closing bracket
// that follows it, or with the text.
const char* skip_scalar(const char* p, const char* end) {
  while (p < end && *p != ',' && *p != ']' && *p != '}') ++p;
  return p;
}

const char* skip_value(const char* p, const char* end) {
  if (p >= end) return end;
  switch (*p) {
    case '"':
      return skip_string(p, end);
    case '{':
    case '[':
      return skip_container(p, end);
    default:
      return skip_scalar(p, end);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

size_t compact_value_size(std::string_view text) {
  const char* begin = text.data();
  return static_cast<size_t>(skip_value(begin, begin + text.size()) - begin);
}

void append_compact_string_text(std::string_view quoted, std::string& out) {
  if (quoted.size() < 2) return;
  const char* p = quoted.data() + 1;
  const char* const end = quoted.data() + quoted.size() - 1;  // the closing quote
  while (p < end) {
    const auto* backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (backslash == nullptr) {
      out.append(p, static_cast<size_t>(end - p));
      return;
    }
    out.append(p, static_cast<size_t>(backslash - p));
    if (end - backslash < 2) return;
    const char letter = backslash[1];
    p = backslash + 2;
    switch (letter) {
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'u': {
        // The writer uses this form only below U+0020.
        if (end - p < 4) return;
        char32_t cp = 0;
        for (int i = 0; i < 4; ++i) cp = (cp << 4) | static_cast<char32_t>(hex_digit(p[i]));
        p += 4;
        append_utf8(cp, out);
        break;
      }
      default:  // a quote or a backslash
        out += letter;
        break;
    }
  }
}

std::string_view decoded_compact_string(std::string_view quoted, std::string& scratch) {
  scratch.clear();
  append_compact_string_text(quoted, scratch);
  return scratch;
}

std::string compact_key_body(std::string_view key) {
  std::string quoted;
  write_json_string(key, quoted);
  return quoted.substr(1, quoted.size() - 2);
}

namespace compact_internal {
thread_local constinit const KnownCompactMembers* innermost_known = nullptr;
}  // namespace compact_internal

using compact_internal::innermost_known;

KnownCompactMembers::KnownCompactMembers(std::string_view object, const CompactObjectIndex& index)
    : object_(object), index_(&index), outer_(innermost_known) {
  innermost_known = this;
}

KnownCompactMembers::~KnownCompactMembers() { innermost_known = outer_; }

CompactMembers::CompactMembers(std::string_view object)
    : p_(object.data()), end_(object.data() + object.size()) {
  if (const CompactObjectIndex* known = known_compact_members(object)) {
    index_ = known;
    object_ = object;
    return;
  }
  if (compact_is_object(object))
    ++p_;
  else
    p_ = end_;
}

bool CompactMembers::next_known(std::string_view& key_body, std::string_view& value) {
  if (next_member_ == index_->count) return false;
  key_body = index_->key(object_, next_member_);
  value = index_->value(object_, next_member_);
  ++next_member_;
  return true;
}

bool CompactMembers::next(std::string_view& key_body, std::string_view& value) {
  if (index_ != nullptr) return next_known(key_body, value);
  if (p_ >= end_ || *p_ != '"') return false;
  const char* const key_end = skip_string(p_, end_);
  if (key_end >= end_ || *key_end != ':') {
    p_ = end_;
    return false;
  }
  key_body = std::string_view(p_ + 1, static_cast<size_t>(key_end - 1 - (p_ + 1)));
  const char* const value_begin = key_end + 1;
  const char* const value_end = skip_value(value_begin, end_);
  value = std::string_view(value_begin, static_cast<size_t>(value_end - value_begin));
  p_ = value_end;
  if (p_ < end_ && *p_ == ',') ++p_;
  return true;
}

std::optional<std::string_view> compact_member(std::string_view object, std::string_view key_body) {
  CompactMembers members(object);
  std::string_view key, value;
  while (members.next(key, value))
    if (key == key_body) return value;
  return std::nullopt;
}

}  // namespace toolkit
