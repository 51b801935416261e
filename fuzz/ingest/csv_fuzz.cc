// Fuzzes the CSV reader against a plain whole-input model of the same rules,
// through read buffers of changing size: the records, failure texts and
// positions must agree, and every input byte must be consumed. The JSON
// scan reads the same file alongside and must give the fields written as
// JSON (an array, or an object under two header names) and fail alike.
//   byte 0: read buffer size; byte 1: delimiter, its high bit for the
//   object; the rest: the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader.h"
#include "csv_rows.h"
#include "memory_file.h"
#include "toolkit/json.h"
#include "toolkit/sys.h"
#include "toolkit/utf8.h"

namespace {

// One result as text: "R" and the fields, or "F" and the failure text.
using Results = std::vector<std::string>;

// Each field carries its length, so {"a", "b"} gives "R1:a1:b" and {"ab"} gives "R2:ab"; joined
// without lengths they would look the same.
std::string record_text(const std::vector<std::string>& fields) {
  std::string text = "R";
  for (const std::string& f : fields) text += std::to_string(f.size()) + ":" + f;
  return text;
}

// Turns a record into a failure at its first field with invalid UTF-8. Line and byte are those of
// the record's start, while the last number is the offset inside the field.
std::string utf8_check(const std::vector<std::string>& fields, uint64_t index, uint64_t line,
                       uint64_t byte) {
  for (size_t f = 0; f < fields.size(); ++f) {
    size_t valid = toolkit::valid_utf8_prefix(fields[f]);
    if (valid == fields[f].size()) continue;
    return "FCSV parse error: record " + std::to_string(index) + " (line " + std::to_string(line) +
           ", field: " + std::to_string(f) + ", byte: " + std::to_string(byte) +
           "): invalid utf-8: invalid UTF-8 in field " + std::to_string(f) + " near byte index " +
           std::to_string(valid);
  }
  return record_text(fields);
}

// A state machine over the whole input, with no buffer edges to handle. Blank lines between
// records are skipped and use no record index, but they do count as lines.
Results model(std::string_view s, char d) {
  // With a double quote as the delimiter, quoting is off and the character only separates fields.
  const bool quoting = d != '"';
  const size_t n = s.size();
  uint64_t line = 1, index = 0;
  size_t i = 0;
  auto count_line = [&](size_t j) {
    // CR LF counts once: the CR adds the line and the LF after it doesn't.
    if (s[j] == '\r' || (s[j] == '\n' && (j == 0 || s[j - 1] != '\r'))) ++line;
  };
  // A CR or LF chosen as the delimiter separates fields and no longer ends a record.
  auto is_end = [&](char c) { return (c == '\r' || c == '\n') && c != d; };
  Results results;
  for (;;) {
    while (i < n && is_end(s[i])) count_line(i++);
    if (i == n) break;
    const uint64_t start = i, start_line = line, record = index++;
    std::vector<std::string> fields;
    std::string field;
    enum { kStart, kUnquoted, kQuoted, kAfterQuote } state = kStart;
    for (;;) {
      // End of input closes the record in any state, even inside quotes. After "a," the pending
      // field is empty and is still pushed, giving two fields.
      if (i == n) {
        fields.push_back(field);
        break;
      }
      const char c = s[i];
      // Tested before the delimiter and line ends, which are plain data inside quotes.
      if (state == kQuoted) {
        if (c == '"') {
          state = kAfterQuote;
        } else {
          if (c == '\r' || c == '\n') count_line(i);
          field += c;
        }
        ++i;
        continue;
      }
      if (c == d) {
        count_line(i);  // counts only a CR or LF delimiter
        ++i;
        fields.push_back(field);
        field.clear();
        state = kStart;
      } else if (is_end(c)) {
        count_line(i++);
        fields.push_back(field);
        break;
      } else if (c == '"' && quoting && state != kUnquoted) {
        // A quote right after a closing quote is a literal one and reopens the quoted part. The
        // input "a""b"c, outer quotes included, becomes a"bc: the c after the last quote is
        // appended as unquoted text.
        if (state == kAfterQuote) field += '"';
        state = kQuoted;
        ++i;
      } else {
        field += c;
        state = kUnquoted;
        ++i;
      }
    }
    results.push_back(utf8_check(fields, record, start_line, start));
  }
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char kDelimiters[] = {',', ';', '\t', '"', '\n', '\r', 'a', '\0'};
  const size_t buffer = data[0] >= 0xF0 ? ingest::CsvReader::kBufferSize : 1 + data[0] % 32;
  const char delimiter = kDelimiters[data[1] % sizeof kDelimiters];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::vector<std::string> names =
      data[1] & 0x80 ? std::vector<std::string>{"a", "b\"\xC3\xA9"} : std::vector<std::string>{};

  toolkit::sys::Fd file(memory_file(data + 2, size - 2)), json_file(memory_file(data + 2, size - 2));
  ingest::CsvReader reader(file.get(), delimiter, buffer), json_reader(json_file.get(), delimiter, buffer);
  ingest::CsvRowLayout layout(names);
  ingest::CsvRecord record;
  ingest::TextArea row;
  std::string failure, json_failure;
  Results got;
  for (;;) {
    ingest::CsvReader::Outcome outcome = reader.next(record, failure);
    row.truncate(0);
    if (json_reader.next_json(layout, row, json_failure) != outcome) std::abort();
    if (outcome == ingest::CsvReader::Outcome::kEnd) break;
    if (outcome == ingest::CsvReader::Outcome::kFailure) {
      if (json_failure != failure) std::abort();
      got.push_back("F" + failure);
      continue;
    }
    const toolkit::Value as_json =
        names.empty() ? ingest::csv_record_array(record) : ingest::csv_record_object(record, names, true);
    if (row.text() != toolkit::to_json(as_json)) std::abort();
    std::vector<std::string> fields;
    for (size_t k = 0; k < record.size(); ++k) fields.emplace_back(record.field(k));
    got.push_back(record_text(fields));
  }
  if (got != model(text, delimiter)) std::abort();
  if (reader.bytes_consumed() != text.size() || json_reader.bytes_consumed() != text.size()) std::abort();
  return 0;
}
