// EmitSeries: the two lines of emit_json (trace record, data envelope) for
// a run of emits whose source texts are one prefix and a number, such as
// the rows of a file. Both lines are kept from emit to emit and only what
// changed is written again: the id, and the number's last digits.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/context.h"
#include "toolkit/decimal_count.h"

namespace toolkit {

class EmitSeries {
 public:
  // The source of each emit is `src_prefix` followed by its number in
  // decimal.
  explicit EmitSeries(std::string_view src_prefix);
  EmitSeries(const EmitSeries&) = delete;
  EmitSeries& operator=(const EmitSeries&) = delete;

  // The data envelope's line up to its value, for the emit of `id` with
  // source number `number`; the caller appends the value's compact text
  // (and changes nothing before it), then calls send(). Only while the
  // context has no directory paths to contract.
  std::string& start(std::string_view id, uint64_t number) {
    // The common step, inline: the next number, a plain 16-byte id after
    // one of them.
    if (id.size() == 16 && after_plain_16_ && number == number_ + 1 && is_plain_16(id.data())) {
      number_ = number;
      if (!count_on()) return restart(id);
      std::memcpy(line_.data() + line_id_, id.data(), 16);
      std::memcpy(trace_.data() + trace_id_, id.data(), 16);
      line_.resize(value_start_);
      return line_;
    }
    return start_other(id, number);
  }
  // The line that start() gave.
  std::string& line() { return line_; }
  // The trace record (channel "data", the context's labels, which leave
  // the context) on ctx.err, then the line on ctx.out.
  void send(Context& ctx);

 private:
  static bool is_plain_16(const char* id) {
    // One vector compare against the three kinds of byte that take an
    // escape: a quote, a backslash, a control character.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(id));
    __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x));
    return _mm_movemask_epi8(bad) == 0;
  }
  // Counts the digits in both lines on by one; false when that takes one
  // digit more, and the lines must be rebuilt.
  bool count_on() {
    char* const end = line_.data() + line_digits_end_;
    char* const q = count_on_decimal(end - digit_count_, end);
    if (q == nullptr) return false;
    char* const t = trace_.data() + trace_digits_end_ - (end - q);
    if (q + 1 == end)
      *t = *q;  // mostly the last digit alone
    else
      std::memcpy(t, q, static_cast<size_t>(end - q));
    return true;
  }
  std::string& start_other(std::string_view id, uint64_t number);
  // Both lines built anew for `id` and number_.
  std::string& restart(std::string_view id);
  void rebuild();

  std::string prefix_;          // as given
  std::string quoted_prefix_;   // escaped, after its opening quote
  // The id of the last rebuild; a plain id of the same length is only
  // copied into the lines, and stands in them as it is.
  std::string id_;
  bool id_plain_ = false;
  bool after_plain_16_ = false;  // id_ is plain and 16 bytes long
  uint64_t number_ = 0;
  bool started_ = false;
  size_t digit_count_ = 0;
  std::string line_, trace_;
  // Where the id and the digits' end stand in each line, and where the
  // data line's value starts.
  size_t line_id_ = 0, line_digits_end_ = 0, value_start_ = 0;
  size_t trace_id_ = 0, trace_digits_end_ = 0;
};

}  // namespace toolkit
