// Row rendering: the exact bytes a writer tool appends for one row, by the
// format setting: compact JSON ("ndjson"), a string's bare text ("lines"),
// or one CSV record of the configured columns ("csv"). Rows are rendered
// whole in memory before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/status.h"
#include "toolkit/value.h"
#include "writer_settings.h"

namespace spool {

enum class RowFormat { kNdjson, kLines, kCsv };

// The format an exact, case-sensitive word names, if any.
std::optional<RowFormat> row_format(std::string_view word);

// Appends the row's text without its line end ("\n"). On failure `out` is
// unchanged and the error's message is the reason.
toolkit::Status render_row_text(const toolkit::Value& row, const WriterSettings& settings,
                                std::string& out);

// Appends the bytes spool writes: the row's text and "\n".
toolkit::Status render_row(const toolkit::Value& row, const WriterSettings& settings,
                           std::string& out);

// The bytes of a row given as its compact JSON text in a format rendered
// from text ("ndjson", "lines"), without the line end: that text as it
// stands, or for a string under "lines" its decoded text, built in `scratch`.
std::string_view row_text_from_json(std::string_view row_json, RowFormat format, std::string& scratch);

// One field text per column, in column order; a repeated name repeats its field.
std::vector<std::string> csv_fields(const std::vector<std::string>& columns, const toolkit::Map& row);

// The field text of one value: empty for a missing key or null, true/false,
// a number as the JSON writer writes it, a string unchanged, and an array
// or object as its compact JSON.
std::string csv_field_text(const toolkit::Value* value);

// Appends one CSV record without its line end: fields joined by ",", a
// field holding a comma, double quote, CR or LF quoted with inner quotes
// doubled, and a lone empty field written as "" so the line is not empty.
void append_csv_record(const std::vector<std::string>& fields, std::string& out);

}  // namespace spool
