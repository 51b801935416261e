#include "line_readers.h"

#include <string>
#include <string_view>

#include "toolkit/envelope.h"
#include "toolkit/json.h"
#include "toolkit/line_reader.h"
#include "toolkit/utf8.h"

namespace ingest {

namespace {

using toolkit::Map;
using toolkit::Value;

constexpr size_t kReadBufferSize = 8192;

Map line_location(std::string_view path, uint64_t unit_index) {
  Map location = file_location(path);
  location.insert_new("line", Value(unit_index + 1));
  return location;
}

// Runs the loop over `file` and hands each line of text at or above `skip`
// (line end removed) to `rule`, which returns whether it emitted a row.
template <typename Rule>
void line_loop(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows,
               std::string_view format, Rule&& rule) {
  toolkit::LineReader reader(file.get(), kReadBufferSize);
  uint64_t next_index = 0;
  std::string_view line;
  toolkit::Error error;
  for (;;) {
    toolkit::LineReader::Outcome outcome = reader.next(line, error);
    if (outcome == toolkit::LineReader::Outcome::kEof) break;
    const uint64_t unit = next_index++;
    const bool in_range = unit >= settings.skip;
    if (outcome == toolkit::LineReader::Outcome::kError) {
      if (in_range)
        toolkit::report_error(rows.ctx(), Value(line_location(rows.path(), unit)),
                              "io error: " + error.message());
      break;
    }
    if (!in_range) continue;
    if (!toolkit::is_valid_utf8(line)) {
      toolkit::report_error(rows.ctx(), Value(line_location(rows.path(), unit)),
                            "io error: stream did not contain valid UTF-8");
      continue;
    }
    if (rule(toolkit::strip_line_end(line), unit) && rows.limit_reached(settings.limit)) break;
  }
  file.reset();
  rows.emit_summary(format);
}

}  // namespace

void read_lines(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows) {
  line_loop(std::move(file), settings, rows, "lines", [&](std::string_view text, uint64_t unit) {
    rows.emit_string_row(unit, text);
    return true;
  });
}

void read_ndjson(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows) {
  line_loop(std::move(file), settings, rows, "ndjson", [&](std::string_view text, uint64_t unit) {
    if (text.empty()) return false;
    if (rows.emit_row_json(unit, text)) return true;
    auto parsed = toolkit::parse_json(text);
    if (!parsed.ok()) {
      Map location = line_location(rows.path(), unit);
      location.insert_new("raw", Value(text));
      toolkit::report_error(rows.ctx(), Value(std::move(location)),
                            "invalid JSON: " + parsed.error().to_string());
      return false;
    }
    rows.emit_row(unit, std::move(parsed).value());
    return true;
  });
}

}  // namespace ingest
