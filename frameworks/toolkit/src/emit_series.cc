#include "toolkit/emit_series.h"

#include <charconv>
#include <cstring>

#include "toolkit/envelope.h"
#include "toolkit/json.h"
#include "toolkit/json_escape.h"
#include "toolkit/reused_buffer.h"

namespace toolkit {

namespace {

// Whether JSON holds `text` as it is, without an escape.
bool is_plain(std::string_view text) {
  char escapes = 0;
  for (unsigned char c : text) escapes |= kJsonEscapeLetter[c];
  return escapes == 0;
}

void append_number(std::string& s, uint64_t n) {
  char digits[20];
  s.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

}  // namespace

EmitSeries::EmitSeries(std::string_view src_prefix) : prefix_(src_prefix) {
  // A JSON string escapes byte by byte: the prefix's escaped form followed
  // by the digits is the escaped form of the whole source text.
  write_json_string(src_prefix, quoted_prefix_);
  quoted_prefix_.erase(0, 1);
  quoted_prefix_.pop_back();
}

std::string& EmitSeries::start_other(std::string_view id, uint64_t number) {
  const bool next = started_ && number == number_ + 1;
  number_ = number;
  if (next && id_plain_ && id.size() == id_.size() && is_plain(id) && count_on()) {
    std::memcpy(line_.data() + line_id_, id.data(), id.size());
    std::memcpy(trace_.data() + trace_id_, id.data(), id.size());
    line_.resize(value_start_);
    return line_;
  }
  return restart(id);
}

std::string& EmitSeries::restart(std::string_view id) {
  id_.assign(id);
  rebuild();
  return line_;
}

void EmitSeries::rebuild() {
  started_ = true;
  id_plain_ = is_plain(id_);
  after_plain_16_ = id_plain_ && id_.size() == 16;

  line_.assign("{\"t\":\"d\",\"id\":");
  line_id_ = line_.size() + 1;  // past the quote, when the id is plain
  write_json_string(id_, line_);
  line_.append(",\"src\":\"").append(quoted_prefix_);
  const size_t line_digits = line_.size();
  append_number(line_, number_);
  line_digits_end_ = line_.size();
  digit_count_ = line_digits_end_ - line_digits;
  line_.append("\",\"v\":");
  value_start_ = line_.size();

  trace_.assign("{\"type\":\"trace\",\"id\":");
  trace_id_ = trace_.size() + 1;
  write_json_string(id_, trace_);
  trace_.append(",\"src\":\"").append(quoted_prefix_);
  append_number(trace_, number_);
  trace_digits_end_ = trace_.size();
  trace_.append("\",\"labels\":{},\"channel\":\"data\"}\n");
}

void EmitSeries::send(Context& ctx) {
  line_.append("}\n");
  if (ctx.labels.empty()) {
    (void)ctx.err.write_flushed(trace_);
  } else {
    // The labels go with this trace record and leave the context empty for
    // the next emit.
    Map labels = std::move(ctx.labels);
    ctx.labels = Map();
    std::string src = prefix_;
    append_number(src, number_);
    const std::string_view id =
        id_plain_ ? std::string_view(trace_).substr(trace_id_, id_.size()) : std::string_view(id_);
    write_trace(id, src, labels, "data", ctx.err);
  }
  (void)ctx.out.write_flushed(line_);
  if (line_.capacity() > kKeptBufferBytes) {
    // A huge value must not keep its block; the line's head stays.
    line_.resize(value_start_);
    line_.shrink_to_fit();
  }
}

}  // namespace toolkit
