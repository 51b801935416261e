// What ingest sends for one file: a row record per row, carrying the row's
// stable id and source text, and one file summary once reading has ended.
// One RowEmitter lives for the reading of one file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text_area.h"
#include "toolkit/context.h"
#include "toolkit/emit_series.h"
#include "toolkit/value.h"

namespace ingest {

// Every field of the input object except `row`, `row_idx` and `file`.
toolkit::Map collect_passthrough(const toolkit::Map& input);

// The location object of a failure inside a file: {path: <path text>}.
toolkit::Map file_location(std::string_view path);

class RowEmitter {
 public:
  // `passthrough` (may be null) must outlive the emitter.
  RowEmitter(std::string_view path, const toolkit::Map* passthrough, toolkit::Context& ctx);

  std::string_view path() const { return path_; }
  toolkit::Context& ctx() { return ctx_; }

  // Emits {passthrough..., file, row_idx, row} with id stable_id("path:idx")
  // and source "path:idx+1".
  void emit_row(uint64_t unit_index, toolkit::Value row);
  // emit_row for the row that is the JSON string `text`.
  void emit_string_row(uint64_t unit_index, std::string_view text);

  // emit_row for a row given as its JSON text, valid UTF-8 (the line loop
  // has checked it), which is written in compact form without building its
  // Value. False, with nothing sent, when the text must go through the
  // Value path instead (it does not parse, or only a parse can tell its
  // compact form, or directory paths are contracted).
  bool emit_row_json(uint64_t unit_index, std::string_view text);

  // Rows may be sent as text while no directory paths are to be contracted.
  bool takes_text() const { return ctx_.dirs.empty(); }
  // The data envelope's line of a row up to the record's row value; the
  // caller appends the row's compact JSON text to it, then finish_text_row
  // sends the trace record and the line. Only while takes_text().
  std::string& start_text_row(uint64_t unit_index);
  void finish_text_row();
  // The same for the row's text alone, in an area, for writers that copy
  // in vector words: start_area_row gives the empty area, finish_area_row
  // sends the row written into it. Only while takes_text().
  TextArea& start_area_row();
  void finish_area_row(uint64_t unit_index);

  uint64_t emitted() const { return emitted_; }
  // The limit is tested after an emission, so a limit of 0 lets one row out.
  bool limit_reached(const std::optional<uint64_t>& limit) const {
    return limit && emitted_ >= *limit;
  }

  // The file summary {file, format, rows} as a meta envelope.
  void emit_summary(std::string_view format);

 private:
  // The record's text up to its row value for the unit: row_head_, its
  // index counted on in place when the unit follows the last one.
  std::string_view row_head(uint64_t unit_index);
  // The stable id of "path:idx" in hex, written at `id`.
  static constexpr size_t kIdLength = 16;
  void put_id(uint64_t unit_index, char* id);
  // Hashes the ids of units first .. first + kIdBatch - 1 together: an id
  // depends on its unit index alone, and rows mostly come one unit apart.
  static constexpr size_t kIdBatch = 4;
  void hash_ids(uint64_t first);

  std::string_view path_;
  toolkit::Context& ctx_;
  uint64_t emitted_ = 0;
  // The record of every row of the file, for rows whose directory paths
  // are contracted; each row replaces only its row_idx and row values.
  toolkit::Value record_;
  // The record's text up to its row_idx value: {passthrough...,"file":...,"row_idx":
  std::string record_head_;
  // record_head_, the index of row_head_unit_ and ,"row": after it.
  std::string row_head_;
  uint64_t row_head_unit_ = 0;
  bool row_head_set_ = false;
  // The trace record and data envelope of every row.
  toolkit::EmitSeries lines_;
  // The row text of start_area_row.
  TextArea row_area_;
  // kIdBatch id texts "path:" with room for an index, one after the other,
  // and the ids of the units from ids_first_ on.
  std::string id_texts_;
  size_t id_digits_[kIdBatch] = {};
  char ids_[kIdBatch][kIdLength];
  uint64_t ids_first_ = 0;
  bool ids_set_ = false;
};

}  // namespace ingest
