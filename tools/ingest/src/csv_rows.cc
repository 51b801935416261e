#include "csv_rows.h"

#include <unordered_set>

#include "toolkit/envelope.h"

namespace ingest {

using toolkit::Array;
using toolkit::Map;
using toolkit::Value;

std::vector<std::string> header_names(const CsvRecord& header) {
  std::vector<std::string> names;
  names.reserve(header.size());
  for (size_t k = 0; k < header.size(); ++k) names.emplace_back(header.field(k));
  return names;
}

Value csv_record_array(const CsvRecord& record) {
  Array fields;
  fields.reserve(record.size());
  for (size_t k = 0; k < record.size(); ++k) fields.emplace_back(record.field(k));
  return Value(std::move(fields));
}

bool header_keys_unique(const std::vector<std::string>& names) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& name : names)
    if (name.rfind("col_", 0) == 0 || !seen.insert(name).second) return false;
  return true;
}

Value csv_record_object(const CsvRecord& record, const std::vector<std::string>& names,
                        bool keys_unique) {
  Map row;
  row.reserve(record.size());
  for (size_t k = 0; k < record.size(); ++k) {
    std::string key = k < names.size() ? names[k] : "col_" + std::to_string(k);
    if (keys_unique)
      row.insert_new(std::move(key), Value(record.field(k)));
    else
      row.insert(std::move(key), Value(record.field(k)));
  }
  return Value(std::move(row));
}

void read_csv(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows) {
  CsvReader reader(file.get(), settings.csv_delim);
  CsvRecord record;
  std::string failure;

  std::vector<std::string> names;
  if (settings.csv_header) {
    switch (reader.next(record, failure)) {
      case CsvReader::Outcome::kFailure:
        toolkit::report_error(rows.ctx(), Value(file_location(rows.path())),
                              "csv header error: " + failure);
        return;  // closes the file; a file without its header gets no summary
      case CsvReader::Outcome::kRecord:
        names = header_names(record);
        break;
      case CsvReader::Outcome::kEnd:
        break;
    }
  }

  const bool keys_unique = header_keys_unique(names);
  // Rows go out as text, escaped while they are scanned, unless keys can
  // repeat or paths are contracted.
  const bool as_text = rows.takes_text() && (names.empty() || keys_unique);
  CsvRowLayout layout(names);
  uint64_t next_index = 0;
  for (;;) {
    const uint64_t unit = next_index;
    const bool row_text = as_text && unit >= settings.skip;
    CsvReader::Outcome outcome = row_text ? reader.next_json(layout, rows.start_area_row(), failure)
                                          : reader.next(record, failure);
    if (outcome == CsvReader::Outcome::kEnd) break;
    ++next_index;
    if (outcome == CsvReader::Outcome::kFailure) {
      // Reported inside the skip range too: each failure takes a unit.
      Map location = file_location(rows.path());
      location.insert_new("row", Value(unit + 1));
      toolkit::report_error(rows.ctx(), Value(std::move(location)), "csv parse error: " + failure);
      continue;
    }
    if (unit < settings.skip) continue;
    if (row_text) {
      // Text rows are read only while no directory path is contracted, and
      // then the text always goes out as it stands.
      rows.finish_area_row(unit);
    } else {
      rows.emit_row(unit, names.empty() ? csv_record_array(record) : csv_record_object(record, names, keys_unique));
    }
    if (rows.limit_reached(settings.limit)) break;
  }
  rows.emit_summary("csv");
  file.reset();
}

}  // namespace ingest
