// EmitSeries: the two lines of emit_json (trace record, data envelope) for
// a run of emits whose source texts are one prefix and a number, such as
// the rows of a file. Both lines are kept from emit to emit and only what
// changed is written again: the id, and the number's last digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/context.h"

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
  std::string& start(std::string_view id, uint64_t number);
  // The line that start() gave.
  std::string& line() { return line_; }
  // The trace record (channel "data", the context's labels, which leave
  // the context) on ctx.err, then the line on ctx.out.
  void send(Context& ctx);

 private:
  // Builds both lines anew for id_ and number_.
  void rebuild();
  // Counts the digits in both lines on by one; false when that takes one
  // digit more, and the lines must be rebuilt.
  bool count_on();

  std::string prefix_;          // as given
  std::string quoted_prefix_;   // escaped, after its opening quote
  // The id of the last rebuild; a plain id of the same length is only
  // copied into the lines, and stands in them as it is.
  std::string id_;
  bool id_plain_ = false;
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
