// Reading canonical compact JSON: the text that write_json and
// transcode_json make (no whitespace, each key once, strings escaped only
// as the writer escapes them). Values are found by skipping over the text,
// without building a Value, or where the transcoder noted them as it wrote
// the text. The reader trusts the form and checks nothing beyond staying
// inside the text; hand it no other JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit {

// The length of the value at the start of `text` (an empty text has none).
size_t compact_value_size(std::string_view text);

inline bool compact_is_string(std::string_view value) { return !value.empty() && value[0] == '"'; }
inline bool compact_is_object(std::string_view value) { return !value.empty() && value[0] == '{'; }

// Whether `text` holds a backslash. Ids, sources and paths are mostly
// short: from 4 to 16 bytes cost two words, read from both ends, without a
// call. A word holds a backslash when it holds a zero byte once backslashes
// are turned into zeros (the classic test for a zero byte).
inline bool has_backslash(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const auto word_has_backslash = [](uint64_t word) {
    const uint64_t x = word ^ (kOnes * '\\');
    return ((x - kOnes) & ~x & (kOnes * 0x80)) != 0;
  };
  const char* p = text.data();
  const size_t n = text.size();
  if (n >= 8 && n <= 16) {
    uint64_t first, last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    return word_has_backslash(first) || word_has_backslash(last);
  }
  if (n >= 4 && n < 8) {
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    return word_has_backslash(uint64_t{first} << 32 | last);
  }
  if (n < 4) {
    for (char c : text)
      if (c == '\\') return true;
    return false;
  }
  return std::memchr(p, '\\', n) != nullptr;
}

// The decoded text of a string value with escapes, built in `scratch`.
std::string_view decoded_compact_string(std::string_view quoted, std::string& scratch);

// The text of a string value (quotes included): its body as it stands when
// it holds no escape, else the decoded text, built in `scratch`.
inline std::string_view compact_string_text(std::string_view quoted, std::string& scratch) {
  if (quoted.size() < 2) return std::string_view();
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  return has_backslash(body) ? decoded_compact_string(quoted, scratch) : body;
}
// Appends the text of a string value to `out`.
void append_compact_string_text(std::string_view quoted, std::string& out);

// How a key stands between its quotes in canonical text: the key itself
// when it needs no escape. Compare a member's key with this.
std::string compact_key_body(std::string_view key);

// Where each member of an object lies in its compact text, as the
// transcoder notes it while it writes that text, so that readers of the
// members need not scan for them.
struct CompactObjectIndex {
  // The transcoder writes objects of at most this many members itself.
  static constexpr size_t kMaxMembers = 32;
  // Offsets from the object's opening brace.
  struct Member {
    size_t key;  // the key as it stands between its quotes
    size_t key_size;
    size_t value;
    size_t value_size;
  };
  bool known = false;  // false: the object was not indexed, count is 0
  size_t count = 0;
  Member members[kMaxMembers];

  // `object` is the text indexed.
  std::string_view key(std::string_view object, size_t i) const {
    return std::string_view(object.data() + members[i].key, members[i].key_size);
  }
  std::string_view value(std::string_view object, size_t i) const {
    return std::string_view(object.data() + members[i].value, members[i].value_size);
  }
};

// Appends the compact text of `text` to `out` as transcode_json does, and
// on success indexes the members of the document, when it is an object,
// in `top`, and those of its member `nested_key` (a key body, see
// compact_key_body), when that is an object, in `nested`. Indexes that do
// not apply are left with known false.
bool transcode_json_indexed(std::string_view text, std::string& out, std::string_view nested_key,
                            CompactObjectIndex& top, CompactObjectIndex& nested);

// While one stands, CompactMembers over exactly `object` (the same bytes
// in memory, not an equal text) reads its members from `index` rather
// than from the text. The run loop sets one up for the item it hands a
// text processor; they nest.
class KnownCompactMembers {
 public:
  KnownCompactMembers(std::string_view object, const CompactObjectIndex& index);
  ~KnownCompactMembers();
  KnownCompactMembers(const KnownCompactMembers&) = delete;
  KnownCompactMembers& operator=(const KnownCompactMembers&) = delete;

 private:
  std::string_view object_;
  const CompactObjectIndex* index_;
  const KnownCompactMembers* outer_;
  friend class CompactMembers;
  friend const CompactObjectIndex* known_compact_members(std::string_view object);
};

namespace compact_internal {
// The innermost KnownCompactMembers standing on this thread.
extern thread_local constinit const KnownCompactMembers* innermost_known;
}  // namespace compact_internal

// The index of exactly `object` when a KnownCompactMembers stands for it,
// else nullptr. Inline: a text processor asks once per item.
inline const CompactObjectIndex* known_compact_members(std::string_view object) {
  for (const KnownCompactMembers* known = compact_internal::innermost_known; known != nullptr;
       known = known->outer_) {
    if (known->object_.data() == object.data() && known->object_.size() == object.size() && known->index_->known)
      return known->index_;
  }
  return nullptr;
}

// The members of an object value, in their order.
class CompactMembers {
 public:
  // `object` is an object value, braces included.
  explicit CompactMembers(std::string_view object);

  // The next member: its key as it stands between its quotes (escapes
  // kept) and its value's text. False after the last member.
  bool next(std::string_view& key_body, std::string_view& value);

 private:
  bool next_known(std::string_view& key_body, std::string_view& value);

  const char* p_;
  const char* end_;
  // Set when the object's members are known (see KnownCompactMembers).
  const CompactObjectIndex* index_ = nullptr;
  std::string_view object_;
  size_t next_member_ = 0;
};

// The value of the member whose key stands as `key_body` (see
// compact_key_body), or nothing; also nothing when `object` is not an object.
std::optional<std::string_view> compact_member(std::string_view object, std::string_view key_body);

}  // namespace toolkit
