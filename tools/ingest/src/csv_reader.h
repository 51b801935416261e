// A CSV reader over a file descriptor: one-byte delimiter, double-quote
// quoting with doubled quotes, CR / LF / CRLF record ends, blank lines
// skipped, records of any length, no trimming. Bytes are scanned 16 at a
// time, and checked for UTF-8 once per read. A record comes out as its
// fields, or straight as the compact JSON text of its row, escaped while it
// is scanned; a row that lies inside one read is found from a bit map of the
// read's bytes that matter, one bit a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv_row_layout.h"
#include "text_area.h"
#include "utf8_check.h"

namespace ingest {

// Where a record stands in the file: its number among all records read
// (from 0, header and failed records included), the line (from 1) and the
// byte offset (from 0) of its first byte.
struct CsvPosition {
  uint64_t index = 0, line = 0, byte = 0;
};

// One record: its fields back to back in one area, reused between reads.
class CsvRecord {
 public:
  size_t size() const { return ends_.size(); }
  std::string_view field(size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return bytes_.text().substr(begin, ends_[i] - begin);
  }

  uint64_t index() const { return position_.index; }
  uint64_t line() const { return position_.line; }
  uint64_t byte() const { return position_.byte; }

 private:
  friend class CsvReader;
  friend struct FieldSink;

  TextArea bytes_;
  std::vector<size_t> ends_;
  CsvPosition position_;
};

class CsvReader {
 public:
  static constexpr size_t kBufferSize = 8192;
  enum class Outcome { kRecord, kFailure, kEnd };

  // Does not own `fd`.
  CsvReader(int fd, char delimiter, size_t buffer_size = kBufferSize);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // kRecord: `record` holds the next record (valid UTF-8 in every field).
  // kFailure: `failure` holds the text; after a record that is not valid
  // UTF-8 reading goes on, after an OS read error the next result is kEnd.
  Outcome next(CsvRecord& record, std::string& failure);

  // next, with the record's row appended to `out` as compact JSON text in
  // `layout`: the bytes that writing its fields as JSON strings gives.
  // After kFailure or kEnd, what was appended is to be dropped.
  Outcome next_json(CsvRowLayout& layout, TextArea& out, std::string& failure);

  // Bytes taken from the file so far.
  uint64_t bytes_consumed() const { return offset_ + pos_; }

 private:
  // False at end of input or on a read error (then `failure` is set).
  bool refill(std::string& failure);
  // Counts a CR, an LF, or a CRLF pair once; `at` is the byte's position.
  void count_line_end(char c, size_t at);
  // Skips blank lines and notes where the next record starts; false when
  // there is none (at the end, or on a read error).
  bool start_record(std::string& failure);
  // Scans one record into `sink` (the sinks are in csv_reader.cc).
  template <class Sink>
  Outcome scan(Sink& sink, std::string& failure);
  // The record that start_record found, from its first byte.
  template <class Sink>
  Outcome scan_fields(Sink& sink, std::string& failure);
  // Marks in stops_ and quoted_stops_ the bytes the row scan stops at.
  void mark_stops();
  // The common record, written as its JSON row in one pass over the stops: it
  // ends inside the data and takes no step the general scan must judge.
  // False, with nothing changed but the room behind `out`, for any other.
  bool scan_json_row(CsvRowLayout& layout, TextArea& out);

  int fd_;
  // The stream's last Utf8StreamCheck::kHistory bytes before the data (zeros
  // at first), the data, and room for the loads of a 64-byte block past it.
  std::string buf_;
  char* data_;
  size_t capacity_;  // bytes read at most per call
  size_t pos_ = 0, end_ = 0;
  uint64_t offset_ = 0;  // file offset of data_[0]
  Utf8StreamCheck utf8_;
  bool chunk_clean_ = false;  // no UTF-8 fault shows in the data
  char delimiter_;
  bool quoting_;  // off when the delimiter is the quote character itself
  bool delimiter_ends_lines_;  // a CR or LF delimiter still counts as a line end
  bool row_scan_;              // scan_json_row can take this delimiter
  // Bit i of word i / 64: data_[i] is a byte JSON escapes (a quote, a
  // backslash, a control byte, the line ends among them) or, outside quotes,
  // the delimiter. Made on first use after each read, up to the byte past
  // the data.
  std::vector<uint64_t> stops_, quoted_stops_;
  bool stops_marked_ = false;
  bool eof_ = false, failed_ = false;
  uint64_t line_ = 1;
  uint64_t records_ = 0;
  CsvPosition record_;  // of the record being read
};

}  // namespace ingest
