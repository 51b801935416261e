/*
 * Turns a row into the bytes to append to a file, by two routes. A parsed row is matched to its
 * format, checked and appended to the caller's buffer, while a row already held as compact JSON is
 * passed on as a view, decoded only when it is a string under "lines". CSV exists on the parsed
 * route alone, since its columns are looked up by name in the row object.
 */
#include "row_render.h"

#include "toolkit/compact_json.h"
#include "toolkit/json.h"

namespace spool {

using toolkit::Error;
using toolkit::Status;
using toolkit::Value;

std::optional<RowFormat> row_format(std::string_view word) {
  if (word == "ndjson") return RowFormat::kNdjson;
  if (word == "lines") return RowFormat::kLines;
  if (word == "csv") return RowFormat::kCsv;
  return std::nullopt;
}

// The result views either `row_json` or `scratch`, so both must stay unchanged while it is in use.
// Under kLines "a\nb" in JSON becomes two real lines, while 12 or {"a":1} is returned as it
// stands.
std::string_view row_text_from_json(std::string_view row_json, RowFormat format, std::string& scratch) {
  if (format != RowFormat::kLines || !toolkit::compact_is_string(row_json)) return row_json;
  scratch.clear();
  toolkit::append_compact_string_text(row_json, scratch);
  return scratch;
}

std::string csv_field_text(const Value* value) {
  if (value == nullptr) return std::string();
  switch (value->kind()) {
    case Value::Kind::kNull:
      return std::string();
    case Value::Kind::kBool:
      return value->as_bool() ? "true" : "false";
    case Value::Kind::kString:
      return std::string(value->as_string());
    default:
      return toolkit::to_json(*value);
  }
}

std::vector<std::string> csv_fields(const std::vector<std::string>& columns, const toolkit::Map& row) {
  std::vector<std::string> fields;
  fields.reserve(columns.size());
  for (const std::string& name : columns) fields.push_back(csv_field_text(row.find(name)));
  return fields;
}

void append_csv_record(const std::vector<std::string>& fields, std::string& out) {
  // Two empty fields need no such care, as they give a lone comma.
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"";
    return;
  }
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out += ',';
    first = false;
    // Quoting is decided per field: x,"y is written as "x,""y", while a plain field beside it
    // stays bare.
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
}

Status render_row_text(const Value& row, const WriterSettings& settings, std::string& out) {
  std::optional<RowFormat> format = row_format(settings.format);
  if (!format) return Error("unknown format '" + settings.format + "'");
  switch (*format) {
    case RowFormat::kLines:
      if (row.is_string()) {
        out += row.as_string();
        return Status::Ok();
      }
      // A row that is not a string has no bare text, so "lines" writes it as JSON.
      [[fallthrough]];
    case RowFormat::kNdjson:
      toolkit::write_json(row, out);
      return Status::Ok();
    case RowFormat::kCsv:
      // Both CSV checks come before the first append, which keeps `out` unchanged on failure.
      if (settings.csv_columns.empty()) return Error("csv format requires csv_columns setting");
      if (!row.is_object()) return Error("csv format expects row to be an object");
      append_csv_record(csv_fields(settings.csv_columns, row.as_object()), out);
      return Status::Ok();
  }
  return Status::Ok();
}

Status render_row(const Value& row, const WriterSettings& settings, std::string& out) {
  Status rendered = render_row_text(row, settings, out);
  // The line end follows only a rendered row, so a failure does not leave a stray empty line in
  // `out`.
  if (rendered.ok()) out += '\n';
  return rendered;
}

}  // namespace spool
