#include "csv_reader.h"

#include <emmintrin.h>

#include <algorithm>

#include "toolkit/sys.h"
#include "toolkit/utf8.h"

namespace ingest {

namespace {

inline unsigned char byte_of(char c) { return static_cast<unsigned char>(c); }

// Offset from p of the first byte in [p, end) that is one of a, b and c
// (16 bytes at a time), or end - p when there is none.
inline size_t find_any_of3(const char* p, const char* end, char a, char b, char c) {
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  const char* q = p;
  for (; end - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  while (q < end && *q != a && *q != b && *q != c) ++q;
  return static_cast<size_t>(q - p);
}

}  // namespace

CsvReader::CsvReader(int fd, char delimiter, size_t buffer_size)
    : fd_(fd),
      buf_(std::max<size_t>(buffer_size, 1), '\0'),
      delimiter_(delimiter),
      quoting_(delimiter != '"') {
  std::fill(std::begin(unquoted_), std::end(unquoted_), kPlain);
  unquoted_[byte_of('\r')] = kCr;
  unquoted_[byte_of('\n')] = kLf;
  // Outside quotes the delimiter wins over every other meaning of its byte.
  unquoted_[byte_of(delimiter)] = kDelimiter;
}

bool CsvReader::refill(std::string& failure) {
  if (eof_ || failed_) return false;
  if (end_ > 0) before_buffer_ = buf_[end_ - 1];
  offset_ += end_;
  pos_ = end_ = 0;
  auto n = toolkit::sys::read_some(fd_, buf_.data(), buf_.size());
  if (!n.ok()) {
    failed_ = true;
    failure = n.error().message();
    return false;
  }
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ = *n;
  return true;
}

void CsvReader::count_line_end(char c, size_t at) {
  if (c == '\r') {
    ++line_;
  } else if (c == '\n') {
    char before = at > 0 ? buf_[at - 1] : before_buffer_;
    if (before != '\r') ++line_;
  }
}

bool CsvReader::utf8_failure(const CsvRecord& record, std::string& failure) {
  // A record of ASCII bytes alone is valid in every field.
  if (toolkit::is_ascii(record.bytes_)) return false;
  for (size_t f = 0; f < record.size(); ++f) {
    std::string_view field = record.field(f);
    size_t valid = toolkit::valid_utf8_prefix(field);
    if (valid == field.size()) continue;
    std::string fs = std::to_string(f);
    failure = "CSV parse error: record " + std::to_string(record.index()) + " (line " +
              std::to_string(record.line()) + ", field: " + fs +
              ", byte: " + std::to_string(record.byte()) +
              "): invalid utf-8: invalid UTF-8 in field " + fs + " near byte index " +
              std::to_string(valid);
    return true;
  }
  return false;
}

CsvReader::Outcome CsvReader::next(CsvRecord& record, std::string& failure) {
  if (failed_) return Outcome::kEnd;

  // Record ends at the start of a record are blank lines: skipped.
  for (;;) {
    if (pos_ == end_ && !refill(failure)) return failed_ ? Outcome::kFailure : Outcome::kEnd;
    char c = buf_[pos_];
    Class k = unquoted_[byte_of(c)];
    if (k != kCr && k != kLf) break;
    count_line_end(c, pos_);
    ++pos_;
  }

  record.clear();
  record.index_ = records_++;
  record.line_ = line_;
  record.byte_ = offset_ + pos_;

  State state = State::kStartField;
  for (;;) {
    if (pos_ == end_ && !refill(failure)) {
      if (failed_) return Outcome::kFailure;
      record.end_field();  // the end of the input ends the last field
      break;
    }
    const char* p = buf_.data();
    char c = p[pos_];
    if (state == State::kUnquoted) {
      size_t start = pos_;
      pos_ += find_any_of3(p + pos_, p + end_, delimiter_, '\r', '\n');
      record.bytes_.append(p + start, pos_ - start);
      if (pos_ == end_) continue;
      c = p[pos_];
    } else if (state == State::kQuoted) {
      size_t start = pos_;
      pos_ += find_any_of3(p + pos_, p + end_, '"', '\r', '\n');
      record.bytes_.append(p + start, pos_ - start);
      if (pos_ == end_) continue;
      c = p[pos_];
      if (c == '"') {
        state = State::kQuoteInQuoted;
      } else {  // a line end inside quotes is field text
        count_line_end(c, pos_);
        record.bytes_.push_back(c);
      }
      ++pos_;
      continue;
    } else if (c == '"' && quoting_) {
      // Opens a quoted field, or right after a closing quote stands for one
      // quote inside the field.
      if (state == State::kQuoteInQuoted) record.bytes_.push_back('"');
      state = State::kQuoted;
      ++pos_;
      continue;
    }

    // Start of a field, after a closing quote, or a special byte of an
    // unquoted field.
    Class k = unquoted_[byte_of(c)];
    if (k == kDelimiter) {
      count_line_end(c, pos_);
      ++pos_;
      record.end_field();
      state = State::kStartField;
    } else if (k == kCr || k == kLf) {
      count_line_end(c, pos_);
      ++pos_;
      record.end_field();
      break;
    } else {
      // Plain text: an unquoted field, or text after a closing quote,
      // which joins the field.
      state = State::kUnquoted;
    }
  }

  return utf8_failure(record, failure) ? Outcome::kFailure : Outcome::kRecord;
}

}  // namespace ingest
