#include "row_output.h"

#include <array>
#include <charconv>
#include <cstring>

#include "toolkit/envelope.h"
#include "toolkit/json.h"
#include "toolkit/stable_id.h"

namespace ingest {

using toolkit::Map;
using toolkit::Value;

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

// The two lowercase hex digits of every byte.
constexpr auto kHexPairs = [] {
  std::array<char, 512> t{};
  constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = kDigits[i >> 4];
    t[2 * i + 1] = kDigits[i & 0xF];
  }
  return t;
}();

}  // namespace

RowEmitter::RowEmitter(std::string_view path, const Map* passthrough, toolkit::Context& ctx)
    : path_(path), ctx_(ctx) {
  Map record;
  if (passthrough != nullptr) record = *passthrough;
  record.reserve(record.size() + 3);
  record.insert_new("file", Value(path_));
  row_idx_ = &record.insert_new("row_idx", Value(0u));
  row_ = &record.insert_new("row", Value());
  record_head_ = "{";
  for (size_t i = 0; i + 2 < record.size(); ++i) {
    toolkit::write_json_string(record.at(i).first, record_head_);
    record_head_ += ':';
    toolkit::write_json(record.at(i).second, record_head_);
    record_head_ += ',';
  }
  record_head_ += "\"row_idx\":";
  record_area_.append(record_head_);
  // The entries stay where they are: the record is moved, never grown.
  record_ = Value(std::move(record));
  src_text_.reserve(path.size() + 1 + kMaxDigits);
  src_text_.assign(path);
  src_text_ += ':';
  src_text_.resize(src_text_.size() + kMaxDigits);
  for (size_t i = 0; i < kIdBatch; ++i) id_texts_ += src_text_;
}

size_t RowEmitter::write_index(char* text, uint64_t n) const {
  char* const digits = text + path_.size() + 1;
  return static_cast<size_t>(std::to_chars(digits, digits + kMaxDigits, n).ptr - text);
}

void RowEmitter::set_source(uint64_t unit_index) {
  if (source_set_ && unit_index == src_unit_) {
    // The usual step to the next unit: the source text counts on by one in
    // place.
    char* const first = src_text_.data() + path_.size() + 1;
    char* q = src_text_.data() + src_len_;
    while (q != first && *(q - 1) == '9') *--q = '0';
    if (q != first)
      ++*(q - 1);
    else
      src_len_ = write_index(src_text_.data(), unit_index + 1);  // one digit more
  } else {
    src_len_ = write_index(src_text_.data(), unit_index + 1);
  }
  src_unit_ = unit_index + 1;
  source_set_ = true;
}

bool RowEmitter::emit_row_json(uint64_t unit_index, std::string_view text) {
  if (!takes_text()) return false;
  if (!toolkit::transcode_json(text, start_text_row(unit_index), toolkit::Utf8Text::kValid)) return false;
  return finish_text_row(unit_index);
}

std::string& RowEmitter::start_text_row(uint64_t unit_index) {
  set_source(unit_index);
  put_id(unit_index, text_id_);
  toolkit::start_data_line(record_text_, std::string_view(text_id_, kIdLength),
                           std::string_view(src_text_.data(), src_len_));
  record_text_.append(record_head_);
  char digits[kMaxDigits];
  record_text_.append(digits, std::to_chars(digits, digits + kMaxDigits, unit_index).ptr);
  record_text_ += ",\"row\":";
  return record_text_;
}

bool RowEmitter::finish_text_row(uint64_t unit_index) {
  (void)unit_index;  // start_text_row set the id and source
  record_text_ += '}';
  toolkit::send_data_line(ctx_, record_text_, std::string_view(text_id_, kIdLength),
                          std::string_view(src_text_.data(), src_len_));
  ++emitted_;
  return true;
}

TextArea& RowEmitter::start_area_row(uint64_t unit_index) {
  static constexpr std::string_view kRowKey = ",\"row\":";
  set_source(unit_index);
  put_id(unit_index, text_id_);
  record_area_.truncate(record_head_.size());
  char* w = record_area_.room(kMaxDigits + kRowKey.size());
  w = std::to_chars(w, w + kMaxDigits, unit_index).ptr;
  std::memcpy(w, kRowKey.data(), kRowKey.size());
  record_area_.set_end(w + kRowKey.size());
  return record_area_;
}

bool RowEmitter::finish_area_row(uint64_t unit_index) {
  (void)unit_index;  // start_area_row set the id and source
  record_area_.append("}");
  if (!toolkit::emit_json(ctx_, record_area_.text(), std::string_view(text_id_, kIdLength),
                          std::string_view(src_text_.data(), src_len_))
           .ok())
    return false;
  ++emitted_;
  return true;
}

void RowEmitter::put_id(uint64_t unit_index, char* id) {
  if (!ids_set_ || unit_index - ids_first_ >= kIdBatch) hash_ids(unit_index);
  std::memcpy(id, ids_[unit_index - ids_first_], kIdLength);
}

void RowEmitter::hash_ids(uint64_t first) {
  // Units the file turns out not to have are hashed too, and unused.
  const size_t slot = path_.size() + 1 + kMaxDigits;
  std::string_view texts[kIdBatch];
  for (size_t i = 0; i < kIdBatch; ++i) {
    char* const text = id_texts_.data() + i * slot;
    texts[i] = std::string_view(text, write_index(text, first + i));
  }
  uint8_t digests[kIdBatch][kIdLength / 2];
  toolkit::blake2b_digest4(texts, digests[0], sizeof digests[0]);
  for (size_t i = 0; i < kIdBatch; ++i)
    for (size_t b = 0; b < sizeof digests[i]; ++b) std::memcpy(ids_[i] + 2 * b, &kHexPairs[2 * digests[i][b]], 2);
  ids_first_ = first;
  ids_set_ = true;
}

void RowEmitter::emit_row(uint64_t unit_index, Value row) {
  // unit_index + 1 cannot wrap: the index counts units actually read.
  set_source(unit_index);
  const std::string_view src(src_text_.data(), src_len_);
  ++emitted_;
  char id[kIdLength];
  put_id(unit_index, id);
  const std::string_view id_view(id, sizeof id);
  if (ctx_.dirs.empty()) {
    *row_idx_ = Value(unit_index);
    *row_ = std::move(row);
    toolkit::emit_kept(ctx_, record_, id_view, src);
    return;
  }
  // Contraction rewrites the value it sends: give it a record of its own,
  // with the row moved rather than copied into it.
  Value record = record_;
  Map& fields = record.as_object();
  (fields.end() - 2)->second = Value(unit_index);
  (fields.end() - 1)->second = std::move(row);
  toolkit::emit(ctx_, std::move(record), id_view, src);
}

void RowEmitter::emit_summary(std::string_view format) {
  Map summary;
  summary.reserve(3);
  summary.insert_new("file", Value(path_));
  summary.insert_new("format", Value(format));
  summary.insert_new("rows", Value(emitted_));
  toolkit::emit_meta(ctx_, Value(std::move(summary)));
}

}  // namespace ingest
