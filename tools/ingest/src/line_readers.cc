#include "line_readers.h"

#include <emmintrin.h>

#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/envelope.h"
#include "toolkit/json.h"
#include "toolkit/json_escape.h"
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

constexpr size_t kLoad = 16;  // bytes per vector load and store

// The bits of the bytes JSON escapes (a quote, a backslash, a control
// byte) among the 16 in v.
inline unsigned escaped_bits(__m128i v) {
  const __m128i max_control = _mm_set1_epi8(0x1F);
  const __m128i escaped = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control));
  return static_cast<unsigned>(_mm_movemask_epi8(escaped));
}

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(char* w, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v); }

// Copies the 16 bytes at p to w up to the first byte JSON escapes, and
// returns how many it copied: 16 when there is none. `seen` takes in the
// bytes' high bits.
inline size_t copy_plain16(const char* p, char* w, __m128i& seen) {
  const __m128i v = load16(p);
  store16(w, v);
  seen = _mm_or_si128(seen, v);
  return static_cast<size_t>(__builtin_ctz(escaped_bits(v) | 1u << 16));
}

// Writes the n < 16 bytes at p as JSON string text at w and returns its end
// (`seen` as in copy_plain16); w has room for 16 bytes past the text's
// escapes. The bytes are moved to a block of their own first: none may be
// read past p + n.
inline char* put_short(const char* p, size_t n, char* w, __m128i& seen) {
  char block[2 * kLoad] = {};  // zeros past the bytes stop every scan
  if (n >= 8) {
    std::memcpy(block, p, 8);
    std::memcpy(block + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(block, p, 4);
    std::memcpy(block + n - 4, p + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) block[i] = p[i];
  }
  for (size_t i = 0; i < n;) {
    const size_t plain = copy_plain16(block + i, w, seen);
    if (plain >= n - i) return w + (n - i);
    w += plain;
    i += plain;
    w = toolkit::put_json_escape(w, static_cast<unsigned char>(block[i++]));
  }
  return w;
}

// Appends `text` as a JSON string to `area`, 16 bytes at a time; returns
// whether the text is ASCII.
bool put_json_string(std::string_view text, TextArea& area) {
  const char* const p = text.data();
  const size_t n = text.size();
  char* w = area.room(toolkit::kLongestJsonEscape * n + 2 + kLoad);
  *w++ = '"';
  __m128i seen = _mm_setzero_si128();
  size_t i = 0;
  while (n - i >= kLoad) {
    const size_t plain = copy_plain16(p + i, w, seen);
    w += plain;
    i += plain;
    if (plain == kLoad) continue;
    w = toolkit::put_json_escape(w, static_cast<unsigned char>(p[i++]));
  }
  w = put_short(p + i, n - i, w, seen);
  *w++ = '"';
  area.set_end(w);
  return _mm_movemask_epi8(seen) == 0;
}

// What a rule made of a line.
enum class LineResult { kRow, kNoRow, kNotUtf8 };

// Runs the loop over `file` and hands each line of text at or above `skip`
// (line end removed) to `rule`. The loop checks that the line is UTF-8
// first, unless the rule does it itself (kRuleChecksUtf8) and answers
// kNotUtf8, having emitted nothing, for a line that is not.
template <bool kRuleChecksUtf8, typename Rule>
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
    const LineResult result = !kRuleChecksUtf8 && !toolkit::is_valid_utf8(line)
                                  ? LineResult::kNotUtf8
                                  : rule(toolkit::strip_line_end(line), unit);
    if (result == LineResult::kNotUtf8) {
      toolkit::report_error(rows.ctx(), Value(line_location(rows.path(), unit)),
                            "io error: stream did not contain valid UTF-8");
      continue;
    }
    if (result == LineResult::kRow && rows.limit_reached(settings.limit)) break;
  }
  file.reset();
  rows.emit_summary(format);
}

}  // namespace

void read_lines(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows) {
  // The line end is ASCII: the text alone tells whether the line is UTF-8.
  line_loop<true>(std::move(file), settings, rows, "lines", [&](std::string_view text, uint64_t unit) {
    if (!rows.takes_text()) {
      if (!toolkit::is_valid_utf8(text)) return LineResult::kNotUtf8;
      rows.emit_string_row(unit, text);
      return LineResult::kRow;
    }
    // The string is escaped straight into the row's area, in vector words;
    // a text of ASCII bytes alone needs no further check.
    if (!put_json_string(text, rows.start_area_row()) && !toolkit::is_valid_utf8(text)) return LineResult::kNotUtf8;
    rows.finish_area_row(unit);
    return LineResult::kRow;
  });
}

void read_ndjson(toolkit::sys::Fd file, const Settings& settings, RowEmitter& rows) {
  line_loop<false>(std::move(file), settings, rows, "ndjson", [&](std::string_view text, uint64_t unit) {
    if (text.empty()) return LineResult::kNoRow;
    if (rows.emit_row_json(unit, text)) return LineResult::kRow;
    auto parsed = toolkit::parse_json(text);
    if (!parsed.ok()) {
      Map location = line_location(rows.path(), unit);
      location.insert_new("raw", Value(text));
      toolkit::report_error(rows.ctx(), Value(std::move(location)),
                            "invalid JSON: " + parsed.error().to_string());
      return LineResult::kNoRow;
    }
    rows.emit_row(unit, std::move(parsed).value());
    return LineResult::kRow;
  });
}

}  // namespace ingest
