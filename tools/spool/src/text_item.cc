#include "text_item.h"

#include "toolkit/compact_json.h"
#include "toolkit/json.h"

namespace spool {

TextItem pick_text_item(std::string_view item_json, std::string_view default_file, std::string& scratch) {
  TextItem item{default_file, item_json};
  if (!toolkit::compact_is_object(item_json)) return item;
  // Each key stands once in compact text: the search ends when both are found.
  toolkit::CompactMembers members(item_json);
  std::string_view key, value;
  bool file_seen = false, row_seen = false;
  while (!(file_seen && row_seen) && members.next(key, value)) {
    if (key == "file") {
      file_seen = true;
      if (toolkit::compact_is_string(value)) item.path = toolkit::compact_string_text(value, scratch);
    } else if (key == "row") {
      row_seen = true;
      item.row = value;
    }
  }
  return item;
}

void append_row_text_json(std::string_view row_json, RowFormat format, std::string& out) {
  if (format == RowFormat::kLines && toolkit::compact_is_string(row_json))
    toolkit::append_compact_string_text(row_json, out);
  else
    out.append(row_json);
}

toolkit::Value item_value(std::string_view item_json) {
  auto parsed = toolkit::parse_json(item_json);
  return parsed.ok() ? std::move(parsed).value() : toolkit::Value();
}

}  // namespace spool
