// A CSV reader over a file descriptor: one-byte delimiter, double-quote
// quoting with doubled quotes, CR / LF / CRLF record ends, blank lines
// skipped, records of any length, no trimming. Each byte is looked at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ingest {

// One record: its fields back to back in one buffer, reused between reads.
class CsvRecord {
 public:
  size_t size() const { return ends_.size(); }
  std::string_view field(size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

  // Where the record stands in the file: its number among all records read
  // (from 0, header and failed records included), the line (from 1) and the
  // byte offset (from 0) of its first byte.
  uint64_t index() const { return index_; }
  uint64_t line() const { return line_; }
  uint64_t byte() const { return byte_; }

 private:
  friend class CsvReader;
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  void end_field() { ends_.push_back(bytes_.size()); }

  std::string bytes_;
  std::vector<size_t> ends_;
  uint64_t index_ = 0, line_ = 0, byte_ = 0;
};

class CsvReader {
 public:
  static constexpr size_t kBufferSize = 8192;
  enum class Outcome { kRecord, kFailure, kEnd };

  // Does not own `fd`.
  CsvReader(int fd, char delimiter, size_t buffer_size = kBufferSize);

  // kRecord: `record` holds the next record (valid UTF-8 in every field).
  // kFailure: `failure` holds the text; after a record that is not valid
  // UTF-8 reading goes on, after an OS read error the next result is kEnd.
  Outcome next(CsvRecord& record, std::string& failure);

  // Bytes taken from the file so far.
  uint64_t bytes_consumed() const { return offset_ + pos_; }

 private:
  enum Class : uint8_t { kPlain, kDelimiter, kCr, kLf };
  enum class State { kStartField, kUnquoted, kQuoted, kQuoteInQuoted };

  // False at end of input or on a read error (then `failure` is set).
  bool refill(std::string& failure);
  // Counts a CR, an LF, or a CRLF pair once; `at` is the byte's position.
  void count_line_end(char c, size_t at);
  static bool utf8_failure(const CsvRecord& record, std::string& failure);

  int fd_;
  std::string buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t offset_ = 0;     // file offset of buf_[0]
  char before_buffer_ = 0;  // the byte just before buf_[0]
  char delimiter_;
  bool quoting_;  // off when the delimiter is the quote character itself
  bool eof_ = false, failed_ = false;
  uint64_t line_ = 1;
  uint64_t records_ = 0;
  Class unquoted_[256];
};

}  // namespace ingest
