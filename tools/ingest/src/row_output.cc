#include "row_output.h"

#include <charconv>

#include "toolkit/envelope.h"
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

RowEmitter::RowEmitter(std::string_view path, const Map* passthrough, toolkit::Context& ctx)
    : path_(path), passthrough_(passthrough), ctx_(ctx) {
  id_text_.assign(path);
  id_text_ += ':';
  src_text_ = id_text_;
}

namespace {

// Replaces what follows the "path:" prefix with `n` in decimal.
void set_index(std::string& text, size_t prefix, uint64_t n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  text.resize(prefix);
  text.append(digits, end);
}

}  // namespace

void RowEmitter::emit_row(uint64_t unit_index, Value row) {
  const size_t prefix = path_.size() + 1;
  set_index(id_text_, prefix, unit_index);
  // unit_index + 1 cannot wrap: the index counts units actually read.
  set_index(src_text_, prefix, unit_index + 1);

  Map record;
  if (passthrough_ != nullptr) record = *passthrough_;
  record.reserve(record.size() + 3);
  record.insert_new("file", Value(path_));
  record.insert_new("row_idx", Value(unit_index));
  record.insert_new("row", std::move(row));
  ++emitted_;
  // The stable id, built on the stack: this runs once per row.
  uint8_t digest[8];
  toolkit::blake2b_digest(id_text_, digest, sizeof digest);
  static constexpr char kHex[] = "0123456789abcdef";
  char id[2 * sizeof digest];
  for (size_t i = 0; i < sizeof digest; ++i) {
    id[2 * i] = kHex[digest[i] >> 4];
    id[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  toolkit::emit(ctx_, Value(std::move(record)), std::string_view(id, sizeof id), src_text_);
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
