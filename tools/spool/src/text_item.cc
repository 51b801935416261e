/*
 * Splits one item's compact JSON text into a target path and a row without building a Value. The
 * search starts from defaults and lets a matching member replace one of them, so an absent key
 * needs no special case. The results are views into the item's text, the default name or the
 * scratch string, and hold only while those stay unchanged.
 */
#include "text_item.h"

#include <cstring>

#include "toolkit/compact_json.h"
#include "toolkit/json.h"

namespace spool {

namespace {

// `file` and `row` among members given by key body and value.
struct Picker {
  TextItem& item;
  std::string& scratch;
  bool file_seen = false, row_seen = false;

  bool done() const { return file_seen && row_seen; }
  void take(std::string_view key, std::string_view value) {
    if (key.size() == 4 && std::memcmp(key.data(), "file", 4) == 0) {
      // Marked before the kind is checked: in {"file":7,"row":1} the path stays the default, and
      // the search still ends after `row`.
      file_seen = true;
      if (toolkit::compact_is_string(value)) item.path = toolkit::compact_string_text(value, scratch);
    } else if (key.size() == 3 && std::memcmp(key.data(), "row", 3) == 0) {
      row_seen = true;
      item.row = value;
    }
  }
};

}  // namespace

TextItem pick_text_item(std::string_view item_json, std::string_view default_file, std::string& scratch) {
  TextItem item{default_file, item_json};
  if (!toolkit::compact_is_object(item_json)) return item;
  // Each key stands once in compact text: the search ends when both are found.
  Picker picker{item, scratch};
  if (const toolkit::CompactObjectIndex* index = toolkit::known_compact_members(item_json)) {
    for (size_t i = 0; !picker.done() && i < index->count; ++i)
      picker.take(index->key(item_json, i), index->value(item_json, i));
    return item;
  }
  toolkit::CompactMembers members(item_json);
  std::string_view key, value;
  while (!picker.done() && members.next(key, value)) picker.take(key, value);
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
  // Text that does not parse gives a default Value, so the caller sees no parse error.
  return parsed.ok() ? std::move(parsed).value() : toolkit::Value();
}

}  // namespace spool
