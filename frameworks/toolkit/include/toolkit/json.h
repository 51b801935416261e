// The JSON reader and writer every tool uses. The reader takes one JSON text
// per call and reports the first error with a fixed description and its
// position; the writer produces the system's one compact text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/status.h"
#include "toolkit/value.h"

namespace toolkit {

struct JsonError {
  std::string description;  // e.g. "trailing characters"
  uint64_t line = 1;        // 1-based
  uint64_t column = 0;      // 1-based byte column; the line's length at an early end
  // "<description> at line <L> column <C>"
  std::string to_string() const;
};

// Parses exactly one JSON text: optional space, tab, LF or CR around one
// value and nothing else. Arrays and objects may nest 127 levels deep.
Result<Value, JsonError> parse_json(std::string_view text);

// What the caller of transcode_json already knows of its text.
enum class Utf8Text : bool {
  kUnchecked,  // the transcoder checks the UTF-8 inside strings
  kValid,      // the whole text is valid UTF-8: no check inside strings
};

// Appends to `out` the compact text of the JSON text `text` -- the bytes
// that write_json of parse_json(text) appends -- without building a Value.
// Returns false, leaving `out` as it was, when the text is not valid JSON or
// holds what only the Value path decides (a repeated key, an object of more
// than 32 members, the depth limit); the caller then parses.
bool transcode_json(std::string_view text, std::string& out, Utf8Text utf8 = Utf8Text::kUnchecked);

// Appends the compact text of `value` to `out` (no trailing newline).
void write_json(const Value& value, std::string& out);
std::string to_json(const Value& value);

// Appends `text` as a quoted, escaped JSON string.
void write_json_string(std::string_view text, std::string& out);
// Appends the text form of a finite double (100.0, 1e+16, 1.5e-7, -0.0, ...);
// NaN and the infinities, which JSON cannot write, become null.
void write_json_double(double d, std::string& out);
void write_json_u64(uint64_t v, std::string& out);
void write_json_i64(int64_t v, std::string& out);

}  // namespace toolkit
