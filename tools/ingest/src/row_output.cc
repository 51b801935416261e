/*
 * Sends rows as output records in one of two ways. When rows can go out as text, a line is put
 * together from a head that changes little between rows, the row's JSON and a closing brace;
 * otherwise a prepared record value is copied and filled in. Both ways take their ids from a batch
 * hashed ahead by unit index, and both add to the count that the summary reports.
 */
#include "row_output.h"

#include <array>
#include <charconv>
#include <cstring>

#include "toolkit/decimal_count.h"
#include "toolkit/envelope.h"
#include "toolkit/json.h"
#include "toolkit/stable_id.h"

namespace ingest {

using toolkit::Map;
using toolkit::Value;

// Leaves out the three keys the RowEmitter constructor adds itself, so that its insert_new calls
// meet no duplicate.
Map collect_passthrough(const Map& input) {
  Map fields;
  for (const auto& [key, value] : input) {
    if (key == "row" || key == "row_idx" || key == "file") continue;
    fields.insert_new(key, value);
  }
  return fields;
}

Map file_location(std::string_view path) {
  Map location;
  location.insert_new("path", Value(path));
  return location;
}

namespace {

constexpr size_t kMaxDigits = 20;  // of a 64-bit number in decimal

// Adds `k` (below 10) to the decimal digits [first, end) in place; false
// when the sum needs one digit more (the digits are then to be written
// anew).
bool add_to_decimal(char* first, char* end, int k) {
  // For "18" and k = 4, last is 12: the final digit becomes 2 and the carry turns the 1 before it
  // into 2, giving "22". For "98" the carry has no digit left to go to, and the result is false.
  const int last = end[-1] - '0' + k;
  end[-1] = static_cast<char>('0' + last % 10);
  return last < 10 || toolkit::count_on_decimal(first, end - 1) != nullptr;
}

}  // namespace

RowEmitter::RowEmitter(std::string_view path, const Map* passthrough, toolkit::Context& ctx)
    : path_(path), ctx_(ctx), lines_(std::string(path) + ':') {
  Map record;
  if (passthrough != nullptr) record = *passthrough;
  record.reserve(record.size() + 3);
  record.insert_new("file", Value(path_));
  // These two must stay the last entries: the head text below stops before them, and emit_row
  // fills them by counting from the end.
  record.insert_new("row_idx", Value(0u));
  record.insert_new("row", Value());
  record_head_ = "{";
  for (size_t i = 0; i + 2 < record.size(); ++i) {
    toolkit::write_json_string(record.at(i).first, record_head_);
    record_head_ += ':';
    toolkit::write_json(record.at(i).second, record_head_);
    record_head_ += ',';
  }
  record_head_ += "\"row_idx\":";
  record_ = Value(std::move(record));
  std::string id_text(path);
  id_text += ':';
  id_text.resize(id_text.size() + kMaxDigits);
  for (size_t i = 0; i < kIdBatch; ++i) id_texts_ += id_text;
}

inline std::string_view RowEmitter::row_head(uint64_t unit_index) {
  static constexpr std::string_view kRowKey = ",\"row\":";
  char* const digits = row_head_.data() + record_head_.size();
  char* const digits_end = row_head_.data() + row_head_.size() - kRowKey.size();
  // Counting in place needs consecutive units of equal length: 41 to 42 changes one digit, while
  // 99 to 100 would run into the key text and is built anew.
  if (!row_head_set_ || unit_index != row_head_unit_ + 1 ||
      toolkit::count_on_decimal(digits, digits_end) == nullptr) {
    // The first row, a jump, or one digit more.
    row_head_.assign(record_head_);
    char text[kMaxDigits];
    row_head_.append(text, std::to_chars(text, text + kMaxDigits, unit_index).ptr);
    row_head_.append(kRowKey);
    row_head_set_ = true;
  }
  row_head_unit_ = unit_index;
  return row_head_;
}

bool RowEmitter::emit_row_json(uint64_t unit_index, std::string_view text) {
  if (!takes_text()) return false;
  // kValid rests on the line loop having checked the line's UTF-8 before the rule runs. On false
  // the started line is neither sent nor counted, and read_ndjson parses the text itself to report
  // the error.
  if (!toolkit::transcode_json(text, start_text_row(unit_index), toolkit::Utf8Text::kValid)) return false;
  finish_text_row();
  return true;
}

std::string& RowEmitter::start_text_row(uint64_t unit_index) {
  // unit_index + 1 cannot wrap: the index counts units actually read.
  char id[kIdLength];
  put_id(unit_index, id);
  std::string& line = lines_.start(std::string_view(id, kIdLength), unit_index + 1);
  line.append(row_head(unit_index));
  return line;
}

void RowEmitter::finish_text_row() {
  lines_.line() += '}';
  lines_.send(ctx_);
  ++emitted_;
}

TextArea& RowEmitter::start_area_row() {
  // Also drops what a record that failed halfway left behind.
  row_area_.truncate(0);
  return row_area_;
}

void RowEmitter::finish_area_row(uint64_t unit_index) {
  start_text_row(unit_index).append(row_area_.text());
  finish_text_row();
}

void RowEmitter::put_id(uint64_t unit_index, char* id) {
  // The subtraction is unsigned: a unit below ids_first_ wraps to a huge number and so starts a
  // new batch too.
  if (!ids_set_ || unit_index - ids_first_ >= kIdBatch) hash_ids(unit_index);
  std::memcpy(id, ids_[unit_index - ids_first_], kIdLength);
}

void RowEmitter::hash_ids(uint64_t first) {
  // Units the file turns out not to have are hashed too, and unused.
  const size_t slot = path_.size() + 1 + kMaxDigits;
  // The slots still hold the last batch's digits, so adding kIdBatch to each gives the right
  // numbers only if this batch follows directly.
  const bool next_batch = ids_set_ && first == ids_first_ + kIdBatch;
  std::string_view texts[kIdBatch];
  for (size_t i = 0; i < kIdBatch; ++i) {
    char* const text = id_texts_.data() + i * slot;
    char* const digits = text + path_.size() + 1;
    if (!next_batch || !add_to_decimal(digits, digits + id_digits_[i], kIdBatch))
      id_digits_[i] = static_cast<size_t>(std::to_chars(digits, digits + kMaxDigits, first + i).ptr - digits);
    texts[i] = std::string_view(text, path_.size() + 1 + id_digits_[i]);
  }
  uint8_t digests[kIdBatch][kIdLength / 2];
  toolkit::blake2b_digest4(texts, digests[0], sizeof digests[0]);
  // The digests lie back to back, as do the ids, so one call writes them all, two hex characters a
  // byte.
  toolkit::put_hex(digests[0], sizeof digests, ids_[0]);
  ids_first_ = first;
  ids_set_ = true;
}

void RowEmitter::emit_row(uint64_t unit_index, Value row) {
  if (takes_text()) {
    toolkit::write_json(row, start_text_row(unit_index));
    finish_text_row();
    return;
  }
  // Contraction rewrites the value it sends: give it a record of its own,
  // with the row moved rather than copied into it.
  char id[kIdLength];
  put_id(unit_index, id);
  // The source text counts units from 1, the hashed id text from 0: the first unit of a.csv has
  // source "a.csv:1" and an id made from "a.csv:0".
  std::string src(path_);
  src += ':';
  src += std::to_string(unit_index + 1);
  Value record = record_;
  Map& fields = record.as_object();
  (fields.end() - 2)->second = Value(unit_index);
  (fields.end() - 1)->second = std::move(row);
  toolkit::emit(ctx_, std::move(record), std::string_view(id, kIdLength), src);
  ++emitted_;
}

void RowEmitter::emit_string_row(uint64_t unit_index, std::string_view text) {
  if (!takes_text()) {
    emit_row(unit_index, Value(text));
    return;
  }
  toolkit::write_json_string(text, start_text_row(unit_index));
  finish_text_row();
}

void RowEmitter::emit_summary(std::string_view format) {
  Map summary;
  summary.reserve(3);
  summary.insert_new("file", Value(path_));
  summary.insert_new("format", Value(format));
  // Counts rows sent, not units read: skipped and failed units are not in it.
  summary.insert_new("rows", Value(emitted_));
  toolkit::emit_meta(ctx_, Value(std::move(summary)));
}

}  // namespace ingest
