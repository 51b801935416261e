// The transcoder: writes the compact text of a JSON text straight from its
// bytes, without a Value. Compact text is mostly its own written form, so
// the transcoder reads by the reader's grammar (JsonScanner) and copies the
// text in spans, writing anew only what the writer writes otherwise:
// whitespace, escapes the writer decodes or spells differently, numbers not
// in the writer's layout. It refuses, for the caller to parse instead,
// errors and whatever only the Value path decides.
#include <cstring>
#include <string>
#include <string_view>

#include "json_out.h"
#include "json_scan.h"
#include "toolkit/compact_json.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace toolkit {

namespace json_internal {
namespace {

// kValidUtf8: the caller has checked that the text is valid UTF-8, so bytes
// >= 0x80 need no look inside strings. kIndexing: index_members() is called,
// a path of its own so that the plain one pays nothing for it.
template <bool kValidUtf8, bool kIndexing = false>
class Transcoder : public JsonScanner {
 public:
  Transcoder(std::string_view text, std::string& out) : JsonScanner(text), out_(out), copy_from_(p_) {}

  // Have transcode_document note where the members of the document (when
  // an object) and of its member `nested_key` (when an object) are
  // written.
  void index_members(std::string_view nested_key, CompactObjectIndex& top, CompactObjectIndex& nested) {
    nested_key_ = nested_key;
    top_ = &top;
    nested_ = &nested;
  }

  // Appends the compact text of the document to the string: the same bytes
  // as writing the Value that the reader builds, which it shares the
  // grammar, the number reading and the string checks with. False at any
  // error and wherever only the Value path can decide (a repeated key, an
  // object wider than the linear search, the depth limit); the output is
  // then to be discarded.
  bool transcode_document() {
    if (!transcode_value(0)) return false;
    copy_to(p_);
    skip_ws();
    return p_ == end_;
  }

 private:
  // Bytes of the text from copy_from_ on are the written form of what they
  // stand for, up to the next place the writer writes otherwise: copy_to()
  // there, write the written form, and go on after the place with skip_to().
  void copy_to(const char* q) {
    out_.append(copy_from_, static_cast<size_t>(q - copy_from_));
    copy_from_ = q;
  }
  void skip_to(const char* q) { copy_from_ = q; }

  // Where the byte at q, which is not copied yet, lands in the output.
  size_t output_offset(const char* q) const { return out_.size() + static_cast<size_t>(q - copy_from_); }

  // Whether the byte at p_ is `c`, after whitespace, if any.
  bool at(char c) {
    if (p_ != end_ && *p_ == c) return true;
    skip_gap();
    return p_ != end_ && *p_ == c;
  }

  // skip_ws for whitespace inside the document, which the writer leaves out.
  void skip_gap() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    copy_to(p_);
    skip_ws();
    skip_to(p_);
  }

  bool transcode_value(int depth) {
    skip_gap();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        if (kIndexing && depth == 0) return transcode_object<true>(depth, top_);
        return transcode_object<false>(depth, nullptr);
      case '[':
        return transcode_array(depth);
      case '"': {
        Key unused;
        return transcode_string(unused);
      }
      case 't':
        return parse_literal("true", 4);
      case 'f':
        return parse_literal("false", 5);
      case 'n':
        return parse_literal("null", 4);
      default:
        if (*p_ != '-' && !is_digit(*p_)) return false;
        return copy_plain_number() || transcode_number();
    }
  }

  // transcode_value for an element of an array or object, the scalars
  // that are most elements taken without the call.
  bool transcode_element(int depth) {
    if (p_ != end_) {
      const char c = *p_;
      if (c == '"') {
        Key unused;
        return transcode_string(unused);
      }
      if (c == '-' || is_digit(c)) return copy_plain_number() || transcode_number();
    }
    return transcode_value(depth);
  }

  // Most numbers are short integers and decimals whose text is already
  // their written form: steps over one such number at p_ and leaves its
  // bytes to be copied, deciding as transcode_number does from one load of
  // 16 bytes. False, p_ unmoved, for any other number (an exponent, a
  // layout the writer changes, an error, a number of 16 bytes or more or
  // too near the text's end; but integers, see copy_long_integer) and for
  // what is no number: transcode_number then reads it.
  bool copy_plain_number() {
    if (end_ - p_ < 16) return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
    // '0' to '9' land on -128 to -119 when moved up by 0x50.
    const auto digits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118))));
    const auto points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const unsigned sign = *p_ == '-' ? 1 : 0;
    // The number's bytes run up to the first that is no digit, no point
    // and no leading minus; bits past the 16 loaded are clear.
    const auto size = static_cast<unsigned>(__builtin_ctz(~(digits | points | sign)));
    if (size == 16) return points == 0 && copy_long_integer(sign);
    if ((p_[size] | 0x20) == 'e') return false;
    const char* const int_start = p_ + sign;
    const bool zero_int = *int_start == '0';
    const unsigned point = points & ((1u << size) - 1);
    if (point == 0) {
      // An integer of at most 15 digits, but for -0, which is a double;
      // an error when no digit follows a minus or a zero leads others.
      if (size == sign || (zero_int && size != 1)) return false;
      p_ += size;
      return true;
    }
    const auto at = static_cast<unsigned>(__builtin_ctz(point));
    // One point, with digits before and after, and no zero leading others.
    if ((point & (point - 1)) != 0 || at == sign || at + 1 == size || (zero_int && at != sign + 1)) return false;
    // At most 14 digits: their own are the shortest (see transcode_number),
    // copied when they stand as the writer lays them out: no zero ends the
    // fraction but the lone one of "1.0", and at most four zeros follow
    // "0." (which also rules out a zero's "0.0").
    if (p_[size - 1] == '0' && (at + 2 != size || zero_int)) return false;
    if (zero_int) {
      const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('0'))));
      if (__builtin_ctz((digits & ~zeros) >> (at + 1)) > 4) return false;
    }
    p_ += size;
    return true;
  }

  // copy_plain_number for 16 bytes of digits (after a minus, if any) at
  // p_: steps over an integer of 64 bits that runs on for at most 20
  // digits, whose text is its written form.
  bool copy_long_integer(unsigned sign) {
    if (end_ - p_ < 32) return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + 16));
    const auto digits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118))));
    const unsigned size = 16 + static_cast<unsigned>(__builtin_ctz(~digits));
    const char* const int_start = p_ + sign;
    const unsigned count = size - sign;
    // A point or an exponent after the digits, or a leading zero, is for
    // transcode_number to read.
    if (count > 20 || p_[size] == '.' || (p_[size] | 0x20) == 'e' || *int_start == '0') return false;
    if (count == 20 ? sign != 0 || !fits_u64(int_start)
                    : count == 19 && sign != 0 && !digits_at_most(int_start, "9223372036854775808"))
      return false;
    p_ += size;
    return true;
  }

  // Whether the digits at q, as many as `bound` has (19 or 20), are at most
  // those of `bound`: compared as three big-endian words, the last of which
  // overlaps the second.
  template <size_t N>
  static bool digits_at_most(const char* q, const char (&bound)[N]) {
    static_assert(N - 1 >= 16 && N - 1 <= 24);
    const auto word = [](const char* w) {
      uint64_t v;
      std::memcpy(&v, w, 8);
      return __builtin_bswap64(v);
    };
    const uint64_t a = word(q), b = word(bound);
    if (a != b) return a < b;
    const uint64_t c = word(q + 8), d = word(bound + 8);
    if (c != d) return c < d;
    return word(q + N - 9) <= word(bound + N - 9);
  }

  // Out of line, so that the other kinds of value keep few registers.
  [[gnu::noinline]] bool transcode_number() {
    NumberText n;
    if (!scan_number(n)) return false;
    if (n.integral && (n.digits <= 19 ? !n.negative || (n.mantissa != 0 && n.mantissa <= uint64_t{1} << 63)
                                      : n.digits == 20 && !n.negative && fits_u64(n.int_start))) {
      // An integer of 64 bits: its text has no sign but a minus and no
      // leading zero, so it is its written form.
      return true;
    }
    if (!n.integral && n.mantissa != 0 && n.mantissa < kMaxShortDecimal && is_exact_decimal(n)) {
      // Its own digits are the shortest ones (see put_short_decimal).
      if (in_layout(n)) return true;
      copy_to(n.start);
      JsonOut sink(out_);
      put_short_decimal(sink, n.negative, n.mantissa, static_cast<int>(n.exp10));
      skip_to(p_);
      return true;
    }
    // 16 to 19 significant digits: no short decimal to look for.
    const bool long_digits = n.digits <= 19 && n.mantissa >= kMaxShortDecimal;
    if (long_digits && !n.integral && n.mantissa < kMaxShortDecimal * 100) {
      double d;
      switch (read_long_decimal(n.mantissa, n.exp10, d)) {
        case LongDecimal::kShortest:
          if (in_layout(n)) return true;
          copy_to(n.start);
          put_own_digits(n);
          skip_to(p_);
          return true;
        case LongDecimal::kNotShortest: {
          copy_to(n.start);
          JsonOut sink(out_);
          put_double(sink, n.negative ? -d : d, false);
          skip_to(p_);
          return true;
        }
        case LongDecimal::kUndecided:
          break;
      }
    }
    Value number;
    if (!number_value(n, number)) return false;
    if (number.is_double()) {
      copy_to(n.start);
      JsonOut sink(out_);
      put_double(sink, number.as_double(), !long_digits);
      skip_to(p_);
    }
    return true;  // else an integer of twenty digits, written as it stands
  }

  // Whether the twenty digits at `digits` are at most 2^64 - 1.
  static bool fits_u64(const char* digits) { return digits_at_most(digits, "18446744073709551615"); }

  // Whether the text of a nonzero decimal whose digits are the shortest is
  // already the writer's layout of them: positional, without an exponent,
  // no zero ending its fraction (but for a lone zero after an integer
  // part), and its first digit of an exponent from -5 to 15.
  bool in_layout(const NumberText& n) const {
    const ptrdiff_t frac_digits = n.digits - n.int_digits;
    if (frac_digits == 0 || p_ != n.int_start + n.digits + 1) return false;  // no fraction, or an exponent
    const bool zero_int = *n.int_start == '0';
    if (p_[-1] == '0' && (frac_digits != 1 || zero_int)) return false;
    if (!zero_int) return n.int_digits <= 16;
    const char* first = n.int_start + 2;  // the first digit of the fraction
    int zeros = 0;
    while (*first == '0' && zeros <= 4) ++first, ++zeros;
    return zeros <= 4;
  }

  // Writes a decimal of 16 or 17 significant digits from its text: its
  // digits without the point and without leading zeros.
  [[gnu::noinline]] void put_own_digits(const NumberText& n) {
    const size_t count = n.mantissa >= kMaxShortDecimal * 10 ? 17 : 16;
    char digits[48];
    std::memset(digits, '0', sizeof digits);
    const char* frac = n.int_start + n.int_digits + 1;
    if (*n.int_start == '0') {
      // 0.000ddd: the digits stand together after the zeros.
      const char* first = frac;
      while (*first == '0') ++first;
      std::memcpy(digits, first, count);
    } else {
      const size_t int_digits = static_cast<size_t>(n.int_digits);
      std::memcpy(digits, n.int_start, int_digits);
      std::memcpy(digits + int_digits, frac, count - int_digits);
    }
    JsonOut sink(out_);
    put_digits(sink, n.negative, digits, count, static_cast<int>(n.exp10) + static_cast<int>(count) - 1);
  }

  bool transcode_array(int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    skip_gap();
    if (p_ == end_) return false;
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      // After a comma a closing bracket is no value: a trailing comma fails.
      if (!transcode_element(depth + 1)) return false;
      // A comma right after the element needs no look for whitespace.
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      skip_gap();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // An object key's written form: its body in the text when that is the
  // written form, else its place in the output, which may move while it
  // grows.
  struct Key {
    const char* data;  // null when the key lies in the output
    size_t offset;
    size_t size;
    std::string_view text(const std::string& out) const {
      return std::string_view(data != nullptr ? data : out.data() + offset, size);
    }
  };

  // With kIndex, notes in `index` where each member is written, for a
  // caller that reads them after.
  template <bool kIndex>
  bool transcode_object(int depth, CompactObjectIndex* index) {
    if (depth >= kMaxDepth) return false;
    const size_t object_start = kIndex ? output_offset(p_) : 0;
    ++p_;
    skip_gap();
    if (p_ == end_) return false;
    if (*p_ == '}') {
      ++p_;
      if constexpr (kIndex) {
        index->count = 0;
        index->known = true;
      }
      return true;
    }
    // Keys are told apart by their written form, which the writer's escaping
    // makes one per text: "a" and "\u0061" are the same key.
    Key keys[kLinearMembers];  // left unset: only the first `count` are read
    size_t count = 0;
    uint64_t seen = 0;
    for (;;) {
      if (*p_ != '"' || count == kLinearMembers) return false;
      Key& key = keys[count];
      if (!transcode_string(key)) return false;
      const std::string_view text = key.text(out_);
      const uint64_t mark_bit = key_mark(text);
      if ((seen & mark_bit) != 0) {
        for (size_t i = 0; i < count; ++i)
          if (keys[i].text(out_) == text) return false;
      }
      seen |= mark_bit;
      ++count;
      // Before the gap up to the colon moves the copying on (and may move
      // the output, where `text` may lie).
      const size_t key_offset = kIndex && key.data != nullptr ? output_offset(key.data) : key.offset;
      const bool nested = kIndex && depth == 0 && text == nested_key_;
      if (!at(':')) return false;
      ++p_;
      if constexpr (!kIndex) {
        if (!transcode_element(depth + 1)) return false;
      } else {
        CompactObjectIndex::Member& member = index->members[count - 1];
        member.key = key_offset - object_start;
        member.key_size = key.size;
        const size_t value_start = output_offset(p_);
        if (nested) {
          if (!transcode_nested(depth)) return false;
        } else if (!transcode_element(depth + 1)) {
          return false;
        }
        member.value = value_start - object_start;
        member.value_size = output_offset(p_) - value_start;
      }
      // A comma right after the value, and a key right after the comma,
      // need no look for whitespace.
      if (p_ == end_ || *p_ != ',') {
        skip_gap();
        if (p_ == end_) return false;
      }
      if (*p_ == ',') {
        ++p_;
        if (p_ == end_ || *p_ != '"') {
          skip_gap();
          if (p_ == end_) return false;
        }
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      if constexpr (kIndex) {
        index->count = count;
        index->known = true;
      }
      return true;
    }
  }

  // The value of the member asked for by index_members(): indexed too
  // when it is an object.
  [[gnu::noinline]] bool transcode_nested(int depth) {
    skip_gap();
    if (p_ != end_ && *p_ == '{') return transcode_object<true>(depth + 1, nested_);
    return transcode_element(depth + 1);
  }

  // Advances q to the first byte of a string body that is not copied as it
  // stands; false when the text ends first. For checked text that is a
  // quote, a backslash or a control character; otherwise also every byte
  // >= 0x80, whose sequence is to be checked.
  bool find_stop(const char*& q) const {
    if (!valid_utf8_) return find_string_stop(q);
    while (end_ - q >= 16) {
      const int mask = string_stop_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
      if (mask != 0) {
        q += __builtin_ctz(static_cast<unsigned>(mask));
        return true;
      }
      q += 16;
    }
    if (q != end_ && end_ - begin_ >= 16) {
      // The last 16 bytes of the text, of which those before q are not
      // looked at.
      const char* const last = end_ - 16;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
      const unsigned mask = static_cast<unsigned>(string_stop_mask(v)) >> (q - last);
      if (mask == 0) {
        q = end_;
        return false;
      }
      q += __builtin_ctz(mask);
      return true;
    }
    while (q < end_ && !(static_cast<unsigned char>(*q) < 0x20 || *q == '"' || *q == '\\')) ++q;
    return q < end_;
  }

  // Bit i set when byte i of `v` is a quote, a backslash or a control
  // character.
  static int string_stop_mask(__m128i v) {
    const __m128i max_control = _mm_set1_epi8(0x1F);
    // Unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F.
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control));
    return _mm_movemask_epi8(stop);
  }

  // The string at p_, and where its written form lies. A body without
  // escapes is its written form as it stands (it holds no quote,
  // backslash or control character).
  bool transcode_string(Key& key) {
    const char* const start = p_ + 1;
    const char* q = start;
    if (find_stop(q) && *q == '"') {
      p_ = q + 1;
      key = Key{start, 0, static_cast<size_t>(q - start)};
      return true;
    }
    return transcode_string_rest(start, q, key);
  }

  // transcode_string past a run that did not end at the closing quote.
  // Out of line so that the common case keeps few registers.
  [[gnu::noinline]] bool transcode_string_rest(const char* start, const char* q, Key& key) {
    // Where the body's written form begins in the output, once a part of
    // it had to be written anew.
    size_t written_at = 0;
    bool rewritten = false;
    for (;;) {
      if (q == end_) return false;
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c == '\\') {
        const char* const escape = q;
        uint32_t cp;
        if (!read_escape(q, cp)) return false;
        if (!written_as_is(escape, q, cp)) {
          if (!rewritten) {
            written_at = out_.size() + static_cast<size_t>(start - copy_from_);
            rewritten = true;
          }
          copy_to(escape);
          put_escape_form(cp);
          skip_to(q);
        }
      } else if (c < 0x20) {
        return false;  // a raw control character
      } else if (!valid_utf8_) {
        // The first byte >= 0x80: the rest of the text is checked at once,
        // as a whole, which costs less than sequence by sequence. Bad
        // UTF-8 anywhere in it fails the text either way, in a string or
        // outside of one.
        if (!is_valid_utf8(std::string_view(q, static_cast<size_t>(end_ - q)))) return false;
        valid_utf8_ = true;
      }
      if (!find_stop(q)) return false;
    }
    p_ = q + 1;
    if (!rewritten) {
      key = Key{start, 0, static_cast<size_t>(q - start)};
    } else {
      copy_to(q);
      key = Key{nullptr, written_at, out_.size() - written_at};
    }
    return true;
  }

  // q is at a backslash: reads the escape's character (a code point) and
  // leaves q after the escape; false for a bad escape.
  bool read_escape(const char*& q, uint32_t& cp) {
    if (end_ - q < 2) return false;
    switch (q[1]) {
      case '"': cp = '"'; break;
      case '\\': cp = '\\'; break;
      case '/': cp = '/'; break;
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'n': cp = '\n'; break;
      case 'r': cp = '\r'; break;
      case 't': cp = '\t'; break;
      case 'u':
        ++q;
        return scan_unicode_escape(q, cp);
      default:
        return false;
    }
    q += 2;
    return true;
  }

  // Whether the escape [escape, end) of `cp` is spelt as the writer spells
  // that character: the two-letter escapes the writer has, and \u00xx in
  // lowercase for the other controls.
  static bool written_as_is(const char* escape, const char* end, uint32_t cp) {
    if (end - escape == 2) return cp != '/';
    if (cp >= 0x20 || cp == '\b' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r') return false;
    static constexpr char kHex[] = "0123456789abcdef";
    return escape[2] == '0' && escape[3] == '0' && escape[4] == kHex[cp >> 4] && escape[5] == kHex[cp & 0xF];
  }

  // The writer's form of the character of an escape: its own escape for a
  // quote, a backslash or a control character, else its UTF-8 bytes.
  void put_escape_form(uint32_t cp) {
    if (cp < 0x20 || cp == '"' || cp == '\\') {
      JsonOut sink(out_);
      put_escape(sink, static_cast<unsigned char>(cp));
    } else {
      char utf8[4];
      out_.append(utf8, static_cast<size_t>(put_utf8(cp, utf8) - utf8));
    }
  }

  std::string& out_;
  const char* copy_from_;
  // Whether the text is known to be valid UTF-8 (up to its first byte
  // >= 0x80, where the rest is checked, it is ASCII).
  bool valid_utf8_ = kValidUtf8;
  std::string_view nested_key_;
  CompactObjectIndex* top_ = nullptr;
  CompactObjectIndex* nested_ = nullptr;
};

static_assert(CompactObjectIndex::kMaxMembers == kLinearMembers, "an index holds each object transcoded");

template <bool kValidUtf8>
bool transcode(std::string_view text, std::string& out) {
  const size_t before = out.size();
  Transcoder<kValidUtf8> transcoder(text, out);
  const bool ok = transcoder.transcode_document();
  if (!ok) out.resize(before);
  return ok;
}

}  // namespace
}  // namespace json_internal

bool transcode_json(std::string_view text, std::string& out, Utf8Text utf8) {
  if (utf8 == Utf8Text::kValid) return json_internal::transcode<true>(text, out);
  return json_internal::transcode<false>(text, out);
}

bool transcode_json_indexed(std::string_view text, std::string& out, std::string_view nested_key,
                            CompactObjectIndex& top, CompactObjectIndex& nested) {
  top.known = nested.known = false;
  top.count = nested.count = 0;
  const size_t before = out.size();
  json_internal::Transcoder<false, true> transcoder(text, out);
  transcoder.index_members(nested_key, top, nested);
  if (transcoder.transcode_document()) return true;
  out.resize(before);
  top.known = nested.known = false;
  top.count = nested.count = 0;
  return false;
}

}  // namespace toolkit
