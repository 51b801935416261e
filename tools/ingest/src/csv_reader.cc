#include "csv_reader.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "toolkit/json_escape.h"
#include "toolkit/sys.h"
#include "toolkit/utf8.h"

namespace ingest {

namespace {

constexpr size_t kLoad = 16;   // bytes per vector load and store
constexpr size_t kBlock = 64;  // bytes per word of stop bits

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(char* w, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v); }
inline unsigned bits(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// The bytes a scan stops at, 16 at a time: outside quotes the delimiter and
// the line ends, inside quotes the quote and the line ends (to count
// lines); the JSON scan also stops at every byte that JSON escapes
// (controls, which take in the line ends, the quote and the backslash).
struct StopBytes {
  explicit StopBytes(char delimiter)
      : delimiter(_mm_set1_epi8(delimiter)),
        quote(_mm_set1_epi8('"')),
        backslash(_mm_set1_epi8('\\')),
        cr(_mm_set1_epi8('\r')),
        lf(_mm_set1_epi8('\n')),
        max_control(_mm_set1_epi8(0x1F)) {}

  unsigned line_end(__m128i v) const { return bits(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))); }
  unsigned escaped(__m128i v) const {
    // Unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control);
    return bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control));
  }
  template <bool kJson>
  unsigned unquoted(__m128i v) const {
    const unsigned d = bits(_mm_cmpeq_epi8(v, delimiter));
    return kJson ? d | escaped(v) : d | line_end(v);
  }
  template <bool kJson>
  unsigned quoted(__m128i v) const {
    return kJson ? escaped(v) : bits(_mm_cmpeq_epi8(v, quote)) | line_end(v);
  }

  __m128i delimiter, quote, backslash, cr, lf, max_control;
};

// Copies bytes from p to w up to the first one that `stops` marks, 16 at a
// time, and returns how many it copied. There must be such a byte (the
// read buffer ends in one); p and w must have room for 16 bytes past it.
template <class Stops>
inline size_t copy_to_stop(const char* p, char* w, Stops stops) {
  for (size_t i = 0;; i += kLoad) {
    const __m128i v = load16(p + i);
    store16(w + i, v);
    if (const unsigned mask = stops(v)) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
}

inline char* put_escape(char* w, char c) { return toolkit::put_json_escape(w, static_cast<unsigned char>(c)); }

// Copies a text kept with CsvRowLayout::kPadding bytes behind it, in whole
// vector words; returns the end of the copy.
inline char* put_padded(char* w, std::string_view text) {
  store16(w, load16(text.data()));
  for (size_t i = kLoad; i < text.size(); i += kLoad) store16(w + i, load16(text.data() + i));
  return w + text.size();
}

// Room a scan needs behind its cursor besides its output: one vector store
// past the text, and the close of a JSON row with its padding.
constexpr size_t kSlack = 4 * kLoad;

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string utf8_failure_text(const CsvPosition& at, size_t field, size_t valid) {
  const std::string f = std::to_string(field);
  return "CSV parse error: record " + std::to_string(at.index) + " (line " + std::to_string(at.line) +
         ", field: " + f + ", byte: " + std::to_string(at.byte) + "): invalid utf-8: invalid UTF-8 in field " +
         f + " near byte index " + std::to_string(valid);
}

// The failure text of the first field that is not valid UTF-8; false
// when there is none.
template <class Fields>
bool first_invalid_field(const CsvPosition& at, const Fields& fields, std::string& failure) {
  for (size_t f = 0; f < fields.size(); ++f) {
    const std::string_view field(fields[f]);
    const size_t valid = toolkit::valid_utf8_prefix(field);
    if (valid == field.size()) continue;
    failure = utf8_failure_text(at, f, valid);
    return true;
  }
  return false;
}

inline unsigned hex_value(char c) { return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10); }

// The fields of a row that next_json wrote into `row`, unescaped again. Only
// a row that is not valid UTF-8 takes this way, to find the field at fault.
std::vector<std::string> unescaped_fields(std::string_view row, CsvRowLayout& layout) {
  std::vector<std::string> fields;
  size_t i = layout.before_field(0).size();
  for (;;) {
    std::string field;
    // Inside a value every quote is escaped: a bare one ends it.
    while (row[i] != '"') {
      if (row[i] != '\\') {
        field += row[i++];
        continue;
      }
      const char letter = row[i + 1];
      switch (letter) {
        case 'b': field += '\b'; break;
        case 'f': field += '\f'; break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        case 't': field += '\t'; break;
        case 'u': field += static_cast<char>(hex_value(row[i + 4]) << 4 | hex_value(row[i + 5])); break;
        default: field += letter; break;  // the quote and the backslash
      }
      i += letter == 'u' ? toolkit::kLongestJsonEscape : 2;
    }
    fields.push_back(std::move(field));
    if (row[i + 1] != ',') return fields;  // the close
    i += layout.before_field(fields.size()).size();
  }
}

}  // namespace

// Where the field scan of next() puts a record: the fields' bytes as read,
// back to back, and where each field ends.
struct FieldSink {
  static constexpr bool kJson = false;
  static constexpr size_t kGrowth = 1;  // output bytes per input byte, at most

  char* begin(size_t room) {
    record.bytes_.truncate(0);
    record.ends_.clear();
    return record.bytes_.room(room);
  }
  char* room(char* w, size_t n) {
    record.bytes_.set_end(w);
    return record.bytes_.room(n);
  }
  char* next_field(char* w, size_t room) {
    record.bytes_.set_end(w);
    record.ends_.push_back(record.bytes_.size());
    return record.bytes_.room(room);
  }
  void end(char* w) {
    record.bytes_.set_end(w);
    record.ends_.push_back(record.bytes_.size());
  }

  // Every field is valid when the whole text is and no field begins inside
  // a character (fields meet without a byte between them).
  bool valid_utf8() const {
    const std::string_view text = record.bytes_.text();
    if (!is_valid_utf8_text(text)) return false;
    for (size_t k = 0; k + 1 < record.ends_.size(); ++k)
      if (record.ends_[k] < text.size() && is_continuation(text[record.ends_[k]])) return false;
    return true;
  }
  bool utf8_failure(const CsvPosition& at, std::string& failure) const {
    std::vector<std::string_view> fields;
    for (size_t k = 0; k < record.size(); ++k) fields.push_back(record.field(k));
    return first_invalid_field(at, fields, failure);
  }

  CsvRecord& record;
};

namespace {

// Where the scan of next_json() puts a record: its row as compact JSON,
// each field escaped as it is copied, the layout's texts between them.
struct JsonSink {
  static constexpr bool kJson = true;
  static constexpr size_t kGrowth = toolkit::kLongestJsonEscape;

  char* begin(size_t room) {
    row_start = out.size();
    field = 0;
    const std::string_view open = layout.before_field(0);
    return put_padded(out.room(open.size() + CsvRowLayout::kPadding + room), open);
  }
  char* room(char* w, size_t n) {
    out.set_end(w);
    return out.room(n);
  }
  char* next_field(char* w, size_t room) {
    const std::string_view before = layout.before_field(++field);
    out.set_end(w);
    return put_padded(out.room(before.size() + CsvRowLayout::kPadding + room), before);
  }
  void end(char* w) { out.set_end(put_padded(w, layout.close())); }

  // The texts between the fields are valid UTF-8 and meet the values at
  // ASCII quotes, and escaping changes ASCII bytes only: the row is valid
  // exactly when every field is.
  bool valid_utf8() const { return is_valid_utf8_text(out.text().substr(row_start)); }
  bool utf8_failure(const CsvPosition& at, std::string& failure) const {
    return first_invalid_field(at, unescaped_fields(out.text().substr(row_start), layout), failure);
  }

  CsvRowLayout& layout;
  TextArea& out;
  size_t row_start = 0;
  size_t field = 0;
};

}  // namespace

CsvReader::CsvReader(int fd, char delimiter, size_t buffer_size)
    : fd_(fd),
      buf_(Utf8StreamCheck::kHistory + std::max<size_t>(buffer_size, 1) + kBlock, '\0'),
      data_(buf_.data() + Utf8StreamCheck::kHistory),
      capacity_(std::max<size_t>(buffer_size, 1)),
      delimiter_(delimiter),
      quoting_(delimiter != '"'),
      delimiter_ends_lines_(delimiter == '\r' || delimiter == '\n'),
      row_scan_(quoting_ && !delimiter_ends_lines_),
      stops_(capacity_ / kBlock + 1),
      quoted_stops_(capacity_ / kBlock + 1) {}

bool CsvReader::refill(std::string& failure) {
  if (eof_ || failed_) return false;
  // The history moves on to end where the new data begins.
  std::memmove(buf_.data(), buf_.data() + end_, Utf8StreamCheck::kHistory);
  offset_ += end_;
  pos_ = end_ = 0;
  auto n = toolkit::sys::read_some(fd_, data_, capacity_);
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
  data_[end_] = '\n';  // stops every scan at the end of the data
  chunk_clean_ = utf8_.clean(data_, end_);
  stops_marked_ = false;
  return true;
}

void CsvReader::count_line_end(char c, size_t at) {
  if (c == '\r') {
    ++line_;
  } else if (c == '\n') {
    // The byte before: at 0, the last one of the history in front.
    if (*(data_ + at - 1) != '\r') ++line_;
  }
}

bool CsvReader::start_record(std::string& failure) {
  // Record ends at the start of a record are blank lines: skipped. A
  // delimiter is never a record end.
  for (;;) {
    if (pos_ == end_ && !refill(failure)) return false;
    const char c = data_[pos_];
    if ((c != '\r' && c != '\n') || c == delimiter_) break;
    count_line_end(c, pos_);
    ++pos_;
  }
  record_.index = records_++;
  record_.line = line_;
  record_.byte = offset_ + pos_;
  return true;
}

template <class Sink>
CsvReader::Outcome CsvReader::scan(Sink& sink, std::string& failure) {
  if (failed_) return Outcome::kEnd;
  if (!start_record(failure)) return failed_ ? Outcome::kFailure : Outcome::kEnd;
  return scan_fields(sink, failure);
}

template <class Sink>
CsvReader::Outcome CsvReader::scan_fields(Sink& sink, std::string& failure) {
  constexpr bool kJson = Sink::kJson;
  const StopBytes stops(delimiter_);
  const auto unquoted = [&stops](__m128i v) { return stops.unquoted<kJson>(v); };
  const auto quoted = [&stops](__m128i v) { return stops.quoted<kJson>(v); };
  const auto put_text_byte = [](char* w, char c) {
    if constexpr (kJson) return put_escape(w, c);
    *w = c;
    return w + 1;
  };
  // The loop works on copies: stores through w could alias the members.
  const char* const p = data_;
  const char delimiter = delimiter_;
  const bool quoting = quoting_, delimiter_ends_lines = delimiter_ends_lines_;
  size_t pos = pos_, end = end_;
  // Room for what the rest of the read buffer can turn into.
  const auto room_for_buffer = [&] { return Sink::kGrowth * (end - pos) + kSlack; };
  char* w = sink.begin(room_for_buffer());
  // The raw bytes of a record in chunks without a fault are valid UTF-8,
  // and so is each field: they are cut and stripped at ASCII bytes only.
  bool clean = chunk_clean_;

  enum class State { kStartField, kUnquoted, kQuoted, kAfterQuote };
  State state = State::kStartField;
  for (;;) {
    if (pos == end) {
      pos_ = pos;
      const bool more = refill(failure);
      pos = pos_;
      end = end_;
      if (!more) {
        if (failed_) return Outcome::kFailure;
        clean = clean && !utf8_.ends_inside_sequence();
        break;  // the end of the input ends the last field
      }
      clean = clean && chunk_clean_;
      w = sink.room(w, room_for_buffer());
    }
    char c;
    switch (state) {
      case State::kStartField:
        if (p[pos] == '"' && quoting) {
          ++pos;
          state = State::kQuoted;
          continue;
        }
        state = State::kUnquoted;
        [[fallthrough]];
      case State::kUnquoted:
        for (;;) {
          const size_t n = copy_to_stop(p + pos, w, unquoted);
          pos += n;
          w += n;
          c = p[pos];
          // In JSON a byte to escape; else (or at the end) the field ends.
          if (!kJson || pos == end || c == delimiter || c == '\r' || c == '\n') break;
          w = put_escape(w, c);
          ++pos;
        }
        if (pos == end) continue;
        break;
      case State::kQuoted:
        for (;;) {
          const size_t n = copy_to_stop(p + pos, w, quoted);
          pos += n;
          w += n;
          if (pos == end) break;
          c = p[pos];
          if (c == '"') {
            if (pos + 1 == end || p[pos + 1] != '"') break;
            w = put_text_byte(w, c);  // a doubled quote stands for one
            pos += 2;
            continue;
          }
          // A line end inside quotes is field text; so is, in JSON, any
          // byte to escape.
          count_line_end(c, pos);
          w = put_text_byte(w, c);
          ++pos;
        }
        if (pos != end) {
          ++pos;  // the closing quote, or one whose pair is in the next read
          state = State::kAfterQuote;
        }
        continue;
      case State::kAfterQuote:
        c = p[pos];
        if (c == '"') {  // a doubled quote stands for one
          ++pos;
          w = put_text_byte(w, c);
          state = State::kQuoted;
          continue;
        }
        if (c != delimiter && c != '\r' && c != '\n') {
          // Text after a closing quote joins the field, unquoted.
          state = State::kUnquoted;
          continue;
        }
        break;
    }

    // A byte that ends a field or the record.
    if (c != delimiter || delimiter_ends_lines) count_line_end(c, pos);
    ++pos;
    if (c != delimiter) break;
    w = sink.next_field(w, room_for_buffer());
    state = State::kStartField;
  }
  pos_ = pos;

  sink.end(w);
  if (clean || sink.valid_utf8() || !sink.utf8_failure(record_, failure))
    return Outcome::kRecord;
  return Outcome::kFailure;
}

CsvReader::Outcome CsvReader::next(CsvRecord& record, std::string& failure) {
  FieldSink sink{record};
  const Outcome outcome = scan(sink, failure);
  record.position_ = record_;
  return outcome;
}

namespace {

#define TARGET_AVX2 __attribute__((target("avx2")))

// The bits of the bytes JSON escapes (the quote, the backslash, controls)
// and of the delimiter, in 32 bytes at q.
TARGET_AVX2 inline void stop_bits_avx2(const char* q, __m256i delimiter, uint64_t& escaped, uint64_t& delimiters) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i max_control = _mm256_set1_epi8(0x1F);
  const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(v, max_control), max_control);
  const __m256i marked = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
      control);
  escaped = static_cast<uint32_t>(_mm256_movemask_epi8(marked));
  delimiters = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, delimiter)));
}

// The stop bits of the 64-byte blocks from p on, one word per block:
// outside quotes and inside them.
TARGET_AVX2 void mark_stops_avx2(const char* p, size_t words, char delimiter, uint64_t* unquoted,
                                 uint64_t* quoted) {
  const __m256i delim = _mm256_set1_epi8(delimiter);
  for (size_t k = 0; k < words; ++k) {
    uint64_t e0, d0, e1, d1;
    stop_bits_avx2(p + k * kBlock, delim, e0, d0);
    stop_bits_avx2(p + k * kBlock + 32, delim, e1, d1);
    quoted[k] = e0 | e1 << 32;
    unquoted[k] = quoted[k] | d0 | d1 << 32;
  }
}

#undef TARGET_AVX2

void mark_stops_sse2(const char* p, size_t words, char delimiter, uint64_t* unquoted, uint64_t* quoted) {
  const __m128i delim = _mm_set1_epi8(delimiter), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                max_control = _mm_set1_epi8(0x1F);
  for (size_t k = 0; k < words; ++k) {
    uint64_t e = 0, d = 0;
    for (size_t i = 0; i < kBlock; i += kLoad) {
      const __m128i v = load16(p + k * kBlock + i);
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control);
      e |= uint64_t{bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control))}
           << i;
      d |= uint64_t{bits(_mm_cmpeq_epi8(v, delim))} << i;
    }
    quoted[k] = e;
    unquoted[k] = e | d;
  }
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();  // this may run before the runtime's own call
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

void CsvReader::mark_stops() {
  // Through the word of the byte past the data, which stops every search.
  const size_t words = end_ / kBlock + 1;
  if (kHasAvx2)
    mark_stops_avx2(data_, words, delimiter_, stops_.data(), quoted_stops_.data());
  else
    mark_stops_sse2(data_, words, delimiter_, stops_.data(), quoted_stops_.data());
  stops_marked_ = true;
}

bool CsvReader::scan_json_row(CsvRowLayout& layout, TextArea& out) {
  if (!stops_marked_) mark_stops();
  const char* const p = data_;
  const char delimiter = delimiter_;
  const size_t end = end_;
  size_t pos = pos_;
  uint64_t line = line_;
  const size_t row_start = out.size();

  // The search: the stop bits of word k of `stops` not yet passed. The
  // byte past the data is a stop in both maps, so every search ends.
  const uint64_t* stops = nullptr;
  size_t k = 0;
  uint64_t word = 0;
  const auto seek = [&](const uint64_t* map, size_t from) {
    stops = map;
    k = from / kBlock;
    word = map[k] & (~uint64_t{0} << (from % kBlock));
  };
  const auto next_stop = [&] {
    while (word == 0) word = stops[++k];
    return k * kBlock + static_cast<size_t>(__builtin_ctzll(word));
  };
  const auto pass_stop = [&] { word &= word - 1; };
  // Copies the n bytes at s in whole vector words; returns the copy's end.
  const auto copy_span = [](char* w, const char* s, size_t n) {
    store16(w, load16(s));
    for (size_t i = kLoad; i < n; i += kLoad) store16(w + i, load16(s + i));
    return w + n;
  };
  const auto give_up = [&] {
    out.truncate(row_start);
    return false;
  };
  // Room for a text between fields and what the rest of the data can turn into.
  const auto room_for = [&](size_t text) { return text + CsvRowLayout::kPadding + JsonSink::kGrowth * (end - pos) + kSlack; };

  const std::string_view* texts = layout.texts();
  size_t text_count = layout.texts_size();
  size_t field = 0;
  char* w = out.room(room_for(texts[0].size()));
  char* room_end = out.room_end();
  w = put_padded(w, texts[0]);
  char c;
  for (;;) {
    // At the start of a field.
    if (p[pos] != '"') {
      seek(stops_.data(), pos);
      for (;;) {
        const size_t stop = next_stop();
        w = copy_span(w, p + pos, stop - pos);
        pos = stop;
        c = p[pos];
        if (c == delimiter || c == '\r' || c == '\n') break;
        pass_stop();
        w = put_escape(w, c);
        ++pos;
      }
    } else {
      seek(quoted_stops_.data(), ++pos);
      for (;;) {
        const size_t stop = next_stop();
        w = copy_span(w, p + pos, stop - pos);
        pos = stop;
        c = p[pos];
        pass_stop();
        if (c == '"') {
          // The quote's pair, or what follows the field, may be in the next read.
          if (pos + 1 >= end) return give_up();
          c = p[pos + 1];
          ++pos;
          if (c == '"') {  // a doubled quote stands for one
            next_stop();
            pass_stop();
            w = put_escape(w, c);
            ++pos;
            continue;
          }
          if (c == delimiter || c == '\r' || c == '\n') break;
          return give_up();  // text after the closing quote
        }
        if (pos == end) return give_up();
        // A line end inside quotes is field text; every stop here is escaped.
        if (c == '\r' || (c == '\n' && p[pos - 1] != '\r')) ++line;
        w = put_escape(w, c);
        ++pos;
      }
    }
    if (c != delimiter) break;
    ++pos;
    ++field;
    const std::string_view before = field < text_count ? texts[field] : layout.before_field(field);
    if (field >= text_count) {
      texts = layout.texts();
      text_count = layout.texts_size();
    }
    if (static_cast<size_t>(room_end - w) < room_for(before.size())) {
      out.set_end(w);
      w = out.room(room_for(before.size()));
      room_end = out.room_end();
    }
    w = put_padded(w, before);
  }
  // A line end closes the record; the byte past the data is no line end.
  if (pos == end) return give_up();
  if (c == '\r' || p[pos - 1] != '\r') ++line;
  pos_ = pos + 1;
  line_ = line;
  out.set_end(put_padded(w, layout.close()));
  return true;
}

CsvReader::Outcome CsvReader::next_json(CsvRowLayout& layout, TextArea& out, std::string& failure) {
  if (failed_) return Outcome::kEnd;
  if (!start_record(failure)) return failed_ ? Outcome::kFailure : Outcome::kEnd;
  // A record in a read with a UTF-8 fault goes the general way, which
  // finds the field at fault.
  if (row_scan_ && chunk_clean_ && scan_json_row(layout, out)) return Outcome::kRecord;
  JsonSink sink{layout, out};
  return scan_fields(sink, failure);
}

}  // namespace ingest
