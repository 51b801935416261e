// The fixed texts of a CSV row's compact JSON form, around its field
// values: the opening (with the first key), the comma and key before each
// further field, and the close. Keys past the header names are "col_k",
// made as records reach them. Every text is kept with padding behind it, so
// that it can be copied in whole 16-byte words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ingest {

class CsvRowLayout {
 public:
  static constexpr size_t kPadding = 16;

  // An object keyed by `names`; an array when there are none.
  explicit CsvRowLayout(const std::vector<std::string>& names);

  // What stands before the value of field k: `{"name":"` or `["` for the
  // first, `","name":"` or `","` for the others.
  std::string_view before_field(size_t k) {
    if (k < before_.size()) return unpadded(before_[k]);
    return object_ ? add_col_keys(k) : unpadded(before_.back());
  }
  // before_field(k) for the fields of every record that is not longer
  // than any before it: texts()[k] for k < texts_size(). The pointer lasts
  // until before_field is called with k >= texts_size().
  const std::string_view* texts() const { return views_.data(); }
  size_t texts_size() const { return views_.size(); }
  // What follows the last value: `"}` or `"]`.
  std::string_view close() const { return unpadded(close_); }

 private:
  static std::string padded(std::string text) { return text.append(kPadding, '\0'); }
  static std::string_view unpadded(const std::string& s) { return std::string_view(s.data(), s.size() - kPadding); }
  std::string_view add_col_keys(size_t k);
  void set_views();

  bool object_;
  std::vector<std::string> before_;
  std::vector<std::string_view> views_;  // before_ unpadded
  std::string close_;
};

}  // namespace ingest
