// Reading canonical compact JSON: the text that write_json and
// transcode_json make (no whitespace, each key once, strings escaped only
// as the writer escapes them). Values are found by skipping over the text,
// without building a Value. The reader trusts the form and checks nothing
// beyond staying inside the text; hand it no other JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit {

// The length of the value at the start of `text` (an empty text has none).
size_t compact_value_size(std::string_view text);

inline bool compact_is_string(std::string_view value) { return !value.empty() && value[0] == '"'; }
inline bool compact_is_object(std::string_view value) { return !value.empty() && value[0] == '{'; }

// The text of a string value (quotes included): its body as it stands when
// it holds no escape, else the decoded text, built in `scratch`.
std::string_view compact_string_text(std::string_view quoted, std::string& scratch);
// Appends the text of a string value to `out`.
void append_compact_string_text(std::string_view quoted, std::string& out);

// How a key stands between its quotes in canonical text: the key itself
// when it needs no escape. Compare a member's key with this.
std::string compact_key_body(std::string_view key);

// The members of an object value, in their order.
class CompactMembers {
 public:
  // `object` is an object value, braces included.
  explicit CompactMembers(std::string_view object);

  // The next member: its key as it stands between its quotes (escapes
  // kept) and its value's text. False after the last member.
  bool next(std::string_view& key_body, std::string_view& value);

 private:
  const char* p_;
  const char* end_;
};

// The value of the member whose key stands as `key_body` (see
// compact_key_body), or nothing; also nothing when `object` is not an object.
std::optional<std::string_view> compact_member(std::string_view object, std::string_view key_body);

}  // namespace toolkit
