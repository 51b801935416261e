// The transcoder: writes the compact text of a JSON text straight from its
// bytes, without a Value, escapes decoded into the writer's form. It reads
// by the reader's grammar (JsonScanner) and refuses, for the caller to parse
// instead, errors and whatever only the Value path decides.
#include <cstring>
#include <string>
#include <string_view>

#include "json_out.h"
#include "json_scan.h"
#include "toolkit/json.h"

namespace toolkit {

namespace json_internal {
namespace {

// kValidUtf8: the caller has checked that the text is valid UTF-8, so bytes
// >= 0x80 need no look inside strings.
template <bool kValidUtf8>
class Transcoder : public JsonScanner {
 public:
  using JsonScanner::JsonScanner;

  // Writes the compact text of the document straight to `out`: the same
  // bytes as writing the Value that the reader builds, which it shares
  // the grammar, the number reading and the string checks with. False at
  // any error and wherever only the Value path can decide (a repeated key,
  // an object wider than the linear search, the depth limit); `out` is then
  // to be discarded.
  bool transcode_document(JsonOut& out) {
    if (!transcode_value(out, 0)) return false;
    skip_ws();
    return p_ == end_;
  }

 private:
  bool transcode_value(JsonOut& out, int depth) {
    skip_ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return transcode_object(out, depth);
      case '[':
        return transcode_array(out, depth);
      case '"':
        return transcode_string(out);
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
  [[gnu::noinline]] bool transcode_number(JsonOut& out) {
    NumberText n;
    if (!scan_number(n)) return false;
    if (n.integral && n.digits <= 19 && (!n.negative || (n.mantissa != 0 && n.mantissa <= uint64_t{1} << 63))) {
      // An integer of 64 bits: its text has no sign but a minus and no
      // leading zero, so it is already its written form.
      out.put(n.start, static_cast<size_t>(p_ - n.start));
      return true;
    }
    if (!n.integral && n.mantissa != 0 && n.mantissa < kMaxShortDecimal && is_exact_decimal(n)) {
      // Its own digits are the shortest ones (see put_short_decimal).
      put_short_decimal(out, n.negative, n.mantissa, static_cast<int>(n.exp10));
      return true;
    }
    // 16 to 19 significant digits: no short decimal to look for.
    const bool long_digits = n.digits <= 19 && n.mantissa >= kMaxShortDecimal;
    if (long_digits && !n.integral && n.mantissa < kMaxShortDecimal * 100) {
      double d;
      switch (read_long_decimal(n.mantissa, n.exp10, d)) {
        case LongDecimal::kShortest:
          put_own_digits(out, n);
          return true;
        case LongDecimal::kNotShortest:
          put_double(out, n.negative ? -d : d, false);
          return true;
        case LongDecimal::kUndecided:
          break;
      }
    }
    Value number;
    if (!number_value(n, number)) return false;
    if (number.is_double()) {
      put_double(out, number.as_double(), !long_digits);
    } else {
      out.put(n.start, static_cast<size_t>(p_ - n.start));  // twenty digits
    }
    return true;
  }

  // Writes a decimal of 16 or 17 significant digits from its text: its
  // digits without the point and without leading zeros.
  [[gnu::noinline]] static void put_own_digits(JsonOut& out, const NumberText& n) {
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
    put_digits(out, n.negative, digits, count, static_cast<int>(n.exp10) + static_cast<int>(count) - 1);
  }

  bool transcode_array(JsonOut& out, int depth) {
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

  bool transcode_object(JsonOut& out, int depth) {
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
    // Keys are told apart by their written form, which the writer's escaping
    // makes one per text: "a" and "\u0061" are the same key.
    Key keys[kLinearMembers];  // left unset: only the first `count` are read
    size_t count = 0;
    uint64_t seen = 0;
    for (;;) {
      if (*p_ != '"' || count == kLinearMembers) return false;
      Key& key = keys[count];
      if (!transcode_key(out, key)) return false;
      const std::string_view text = key.text(out);
      const uint64_t mark_bit = key_mark(text);
      if ((seen & mark_bit) != 0) {
        for (size_t i = 0; i < count; ++i)
          if (keys[i].text(out) == text) return false;
      }
      seen |= mark_bit;
      ++count;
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

  // An object key's written form: the body in the text for a key without
  // escapes (read there, not from the bytes just written), else its place
  // in `out`, which may move while it grows.
  struct Key {
    const char* data;  // null when the key lies in `out`
    size_t offset;
    size_t size;
    std::string_view text(const JsonOut& out) const {
      return std::string_view(data != nullptr ? data : out.data() + offset, size);
    }
  };

  // Writes the string at p_ in the writer's form, which for a body without
  // escapes is the body as it stands (it holds no quote, backslash or
  // control character), and tells where that form lies.
  bool transcode_key(JsonOut& out, Key& key) {
    const char* const start = p_ + 1;
    const char* q = start;
    if (find_stop(q) && *q == '"') {
      put_quoted(out, start, q);
      p_ = q + 1;
      key = Key{start, 0, static_cast<size_t>(q - start)};
      return true;
    }
    const size_t offset = out.offset() + 1;
    if (!transcode_string_rest(out, start, q)) return false;
    key = Key{nullptr, offset, out.offset() - 1 - offset};
    return true;
  }

  // Advances q to the first byte of a string body that is not copied as it
  // stands; false when the text ends first. For checked text that is a
  // quote, a backslash or a control character; otherwise also every byte
  // >= 0x80, whose sequence is to be checked.
  bool find_stop(const char*& q) const {
    if constexpr (!kValidUtf8) return find_string_stop(q);
    while (end_ - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i max_control = _mm_set1_epi8(0x1F);
      // Unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F.
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
          _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control));
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) {
        q += __builtin_ctz(static_cast<unsigned>(mask));
        return true;
      }
      q += 16;
    }
    while (q < end_ && !(static_cast<unsigned char>(*q) < 0x20 || *q == '"' || *q == '\\')) ++q;
    return q < end_;
  }

  // The string at p_, written in the writer's form.
  bool transcode_string(JsonOut& out) {
    Key unused;
    return transcode_key(out, unused);
  }

  // transcode_string past a run that did not end at the closing quote: the
  // body is written run by run, each escape in the writer's form. Out of
  // line so that the common case keeps few registers.
  [[gnu::noinline]] bool transcode_string_rest(JsonOut& out, const char* start, const char* q) {
    // Runs are copied whole, so a run of raw UTF-8 joins the text around it.
    const char* run = start;
    out.put('"');
    for (;;) {
      if (q == end_) return false;
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c == '\\') {
        out.put(run, static_cast<size_t>(q - run));
        if (!transcode_escape(out, q)) return false;
        run = q;
      } else if (c < 0x20 || !skip_utf8(q)) {
        return false;  // a raw control character, or bad UTF-8
      }
      if (!find_stop(q)) return false;
    }
    out.put(run, static_cast<size_t>(q - run));
    out.put('"');
    p_ = q + 1;
    return true;
  }

  // q is at a backslash: writes the escape in the writer's form and leaves
  // q after it. Escapes the writer writes alike are copied; the others are
  // decoded: the writer has its own escape for a few characters and writes
  // every other one raw.
  bool transcode_escape(JsonOut& out, const char*& q) {
    if (end_ - q < 2) return false;
    switch (q[1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        out.put(q, 2);
        q += 2;
        return true;
      case '/':
        out.put('/');
        q += 2;
        return true;
      case 'u': {
        ++q;
        uint32_t cp;
        if (!scan_unicode_escape(q, cp)) return false;
        if (cp < 0x20 || cp == '"' || cp == '\\') {
          put_escape(out, static_cast<unsigned char>(cp));
        } else {
          out.advance(put_utf8(cp, out.room(4)));
        }
        return true;
      }
      default:
        return false;
    }
  }

  static void put_quoted(JsonOut& out, const char* p, const char* end) {
    const size_t n = static_cast<size_t>(end - p);
    char* w = out.room(n + 2);
    w[0] = '"';
    if (n <= 16) {
      // Whole words that overlap: no call for a short text.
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
      std::memcpy(w + 1, p, n);
    }
    w[n + 1] = '"';
    out.advance(w + n + 2);
  }
};

template <bool kValidUtf8>
bool transcode(std::string_view text, std::string& out) {
  const size_t before = out.size();
  bool ok;
  {
    JsonOut sink(out);
    Transcoder<kValidUtf8> transcoder(text);
    ok = transcoder.transcode_document(sink);
  }
  if (!ok) out.resize(before);
  return ok;
}

}  // namespace
}  // namespace json_internal

bool transcode_json(std::string_view text, std::string& out, Utf8Text utf8) {
  if (utf8 == Utf8Text::kValid) return json_internal::transcode<true>(text, out);
  return json_internal::transcode<false>(text, out);
}

}  // namespace toolkit
