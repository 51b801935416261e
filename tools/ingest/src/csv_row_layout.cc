/*
 * Builds the fixed texts around a row's values once from the header names, then lengthens the list
 * when an object row has more fields than any before it.
 */
#include "csv_row_layout.h"

#include "toolkit/json.h"

namespace ingest {

namespace {

// `"name":"` for an object key (opening the value's quote).
std::string key_text(std::string_view name) {
  std::string text;
  toolkit::write_json_string(name, text);
  text += ":\"";
  return text;
}

}  // namespace

CsvRowLayout::CsvRowLayout(const std::vector<std::string>& names) : object_(!names.empty()) {
  if (!object_) {
    before_ = {padded("[\""), padded("\",\"")};
    close_ = padded("\"]");
    set_views();
    return;
  }
  before_.reserve(names.size());
  for (size_t k = 0; k < names.size(); ++k) before_.push_back(padded((k == 0 ? "{" : "\",") + key_text(names[k])));
  close_ = padded("\"}");
  set_views();
}

// Makes each missing key up to k: with two names, a call for k = 3 adds "col_2" and "col_3".
std::string_view CsvRowLayout::add_col_keys(size_t k) {
  while (before_.size() <= k) before_.push_back(padded("\"," + key_text("col_" + std::to_string(before_.size()))));
  // Growing before_ may move its strings, so all views are made again.
  set_views();
  return unpadded(before_[k]);
}

void CsvRowLayout::set_views() {
  views_.clear();
  for (const std::string& text : before_) views_.push_back(unpadded(text));
}

}  // namespace ingest
