// JsonOut: the JSON writer's working form, a raw cursor into a borrowed
// std::string. While it writes, the string's size covers the writable area;
// when the JsonOut goes away the string is cut back to the text's end. The
// record writers and write_json share it, so a line costs no per-token
// bookkeeping of std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/value.h"

namespace toolkit::json_internal {

class JsonOut {
 public:
  // Appends to `s`.
  explicit JsonOut(std::string& s);
  // Writes from the start of `area`, all of whose size is working room, and
  // leaves its size as it is (only ever growing it): a reused line buffer
  // then costs nothing per line. The text is text().
  struct Area {};
  JsonOut(std::string& area, Area);
  ~JsonOut() {
    if (!area_) s_.resize(static_cast<size_t>(w_ - s_.data()));
  }
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  // A cursor with room for `n` bytes; write through it, then hand the end
  // back with advance().
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - w_) < n) grow(n);
    return w_;
  }
  void advance(char* end) { w_ = end; }
  // The cursor and the room behind it, for writers that test first.
  char* cursor() const { return w_; }
  size_t spare() const { return static_cast<size_t>(end_ - w_); }

  // Where the cursor stands, counted from the start of the string; unlike
  // the cursor it stays valid while the string grows.
  size_t offset() const { return static_cast<size_t>(w_ - s_.data()); }
  const char* data() const { return s_.data(); }

  // What has been written (in area mode).
  std::string_view text() const { return std::string_view(s_.data(), static_cast<size_t>(w_ - s_.data())); }

  void put(char c) {
    room(1)[0] = c;
    ++w_;
  }
  void put(const char* p, size_t n) {
    char* w = room(n);
    std::memcpy(w, p, n);
    w_ = w + n;
  }
  template <size_t N>
  void put_literal(const char (&text)[N]) {
    put(text, N - 1);
  }

 private:
  void grow(size_t n);

  std::string& s_;
  char* w_;
  char* end_;
  bool area_ = false;
};

void put_value(JsonOut& out, const Value& value);
void put_map(JsonOut& out, const Map& map);
void put_string(JsonOut& out, std::string_view text);
void put_u64(JsonOut& out, uint64_t v);
void put_i64(JsonOut& out, int64_t v);
void put_double(JsonOut& out, double d);
// put_double; with `may_be_short` false the search for a short decimal is
// left out, for a double read from more digits than such a decimal has
// (the general path finds the same digits either way).
void put_double(JsonOut& out, double d, bool may_be_short);
// The escape of a byte that a JSON string cannot hold as it is: a quote, a
// backslash or a control character.
void put_escape(JsonOut& out, unsigned char c);
// The written form of the double nearest to +-mantissa * 10^exp10, for
// 0 < mantissa < 10^15 and the double in the normal range: decimals of at
// most 15 significant digits are told apart by the doubles nearest to them,
// so their digits are the shortest that read back.
void put_short_decimal(JsonOut& out, bool negative, uint64_t mantissa, int exp10);
// Writes a nonzero number from its significant digits (at `digits`, padded
// with '0' to 48 bytes) and the decimal exponent of the first one.
void put_digits(JsonOut& out, bool negative, const char* digits, size_t n, int exp);

enum class LongDecimal {
  kUndecided,    // the exponent is out of range: take the general path
  kShortest,     // its own digits are the shortest that read back as d
  kNotShortest,  // write d by the general path
};
// For a decimal mantissa * 10^exp10 of 16 or 17 significant digits
// (10^15 <= mantissa < 10^17): sets d to the double nearest to it without
// std::from_chars, and tells whether the decimal's digits are those that
// put_double would find for d (as they are when a shortest-digit printer
// wrote them), so that its text can be copied.
LongDecimal read_long_decimal(uint64_t mantissa, int64_t exp10, double& d);

}  // namespace toolkit::json_internal
