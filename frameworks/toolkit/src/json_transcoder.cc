// The transcoder: writes the compact text of a JSON text straight from its
// bytes, without a Value, where that text is plain from the bytes alone. It
// reads by the reader's grammar (JsonScanner) and refuses, for the caller to
// parse instead, whatever only the Value path decides.
#include <cstring>
#include <string>
#include <string_view>

#include "json_out.h"
#include "json_scan.h"
#include "toolkit/json.h"

namespace toolkit {

namespace json_internal {
namespace {

class Transcoder : public JsonScanner {
 public:
  using JsonScanner::JsonScanner;

  // Writes the compact text of the document straight to `out`: the same
  // bytes as writing the Value that the reader builds, which it shares
  // the grammar, the number reading and the string checks with. False at
  // any error and wherever only the Value path can decide (a string with
  // escapes, a repeated key, an object wider than the linear search, the
  // depth limit); `out` is then to be discarded.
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
  [[gnu::noinline]] bool transcode_number(JsonOut& out) {
    NumberText n;
    if (!scan_number(n)) return false;
    if (!n.integral && n.mantissa != 0 && n.mantissa < kMaxShortDecimal && is_exact_decimal(n)) {
      // Its own digits are the shortest ones (see put_short_decimal).
      put_short_decimal(out, n.negative, n.mantissa, static_cast<int>(n.exp10));
      return true;
    }
    Value number;
    if (!number_value(n, number)) return false;
    if (number.is_double()) {
      put_double(out, number.as_double());
    } else {
      // An integer's text has no sign but a minus and no leading zero: it
      // is already its written form.
      out.put(n.start, static_cast<size_t>(p_ - n.start));
    }
    return true;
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

  static void put_quoted(JsonOut& out, std::string_view body) {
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
};

}  // namespace
}  // namespace json_internal

bool transcode_json(std::string_view text, std::string& out) {
  const size_t before = out.size();
  bool ok;
  {
    json_internal::JsonOut sink(out);
    json_internal::Transcoder transcoder(text);
    ok = transcoder.transcode_document(sink);
  }
  if (!ok) out.resize(before);
  return ok;
}

}  // namespace toolkit
