// An item given as its compact JSON text (the text processors' form): its
// target file and row found in that text, and the row's bytes in the
// formats that come straight from it. spool and sumspool read it alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "row_render.h"
#include "toolkit/value.h"

namespace spool {

struct TextItem {
  std::string_view path;  // the target file
  std::string_view row;   // the row's compact text
};

// `file` when the item is an object whose `file` is a string (its text,
// decoded into `scratch` when it has escapes), else `default_file`; `row`
// when the item holds it (null too), else the item itself.
TextItem pick_text_item(std::string_view item_json, std::string_view default_file, std::string& scratch);

// Whether rows of this format are rendered from their compact text: "ndjson"
// and "lines" are; CSV and the failure of an unknown format need the Value.
inline bool renders_from_text(std::optional<RowFormat> format) {
  return format == RowFormat::kNdjson || format == RowFormat::kLines;
}

// Appends the row's text without its line end, as render_row_text does for
// its Value: the compact text itself, or for "lines" a string's own text.
void append_row_text_json(std::string_view row_json, RowFormat format, std::string& out);

// The item of a compact text as a Value, for the error records that carry it.
toolkit::Value item_value(std::string_view item_json);

}  // namespace spool
