// The wire form of every line a tool writes: data and meta envelopes on
// standard output; input, trace, log and error records on standard error.
// Each writer sends one whole line and flushes; write errors are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/context.h"
#include "toolkit/status.h"
#include "toolkit/value.h"
#include "toolkit/writer.h"

namespace toolkit {

void write_data(const Value& value, std::string_view id, std::string_view src, Writer& out);
void write_meta(const Value& value, Writer& out);
void write_input(std::string_view id, std::string_view src, Writer& err);
// The same record for an id and src given as the compact JSON texts of
// strings (quotes included, escaped as the writer escapes), written as they stand.
void write_input_json(std::string_view id_json, std::string_view src_json, Writer& err);
void write_trace(std::string_view id, std::string_view src, const Map& labels,
                 std::optional<std::string_view> channel, Writer& err);
void write_log(std::string_view msg, std::string_view level, Writer& err);
void write_error(const Value& input, std::string_view msg, std::string_view id,
                 std::string_view src, Writer& err);

// The text of a LogRecord line, "\n" included; for the lines a tool writes
// straight to standard error itself.
std::string log_line(std::string_view msg, std::string_view level);

// A trace record (channel "data") on err, then a data envelope on out, with
// directory paths in `value` contracted into tokens. The overrides replace
// the context's id and src independently; an empty override is used as is.
void emit(Context& ctx, Value value, std::optional<std::string_view> id = std::nullopt,
          std::optional<std::string_view> src = std::nullopt);
// The same two lines as emit for a value that the caller keeps (and may
// reuse for the next emit); it is copied only when directory paths must be
// contracted.
void emit_kept(Context& ctx, const Value& value, std::optional<std::string_view> id = std::nullopt,
               std::optional<std::string_view> src = std::nullopt);
// The same two lines as emit for the value whose compact JSON text (as
// write_json makes it) is `value_json`, written as it stands; it is parsed
// only when directory paths must be contracted. A text that must be parsed
// and does not parse sends nothing and gives the reader's error.
Status emit_json(Context& ctx, std::string_view value_json, std::optional<std::string_view> id = std::nullopt,
                 std::optional<std::string_view> src = std::nullopt);
// emit_json in two steps, for a caller that writes the value's compact
// text straight into the data envelope's line: start_data_line() sets
// `line` to the line up to its value; the caller appends the value's text;
// send_data_line() sends the trace record, then the line. Only while the
// context has no directory paths to contract.
void start_data_line(std::string& line, std::string_view id, std::string_view src);
void send_data_line(Context& ctx, std::string& line, std::string_view id, std::string_view src);
// A trace record (channel "meta", empty labels) on err, then a meta envelope.
void emit_meta(Context& ctx, Value value);
// An error record with the context's id and src; `input` is not contracted.
void report_error(Context& ctx, const Value& input, std::string_view msg);

}  // namespace toolkit
