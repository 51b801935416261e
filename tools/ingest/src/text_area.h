// A growable byte area written through a raw cursor. Scanners that copy 16
// bytes at a time write past the end of their text, so the area keeps room
// behind its text instead of a std::string's exact size, and a reused area
// costs no fill or size bookkeeping per write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ingest {

class TextArea {
 public:
  const char* data() const { return area_.data(); }
  size_t size() const { return size_; }
  std::string_view text() const { return std::string_view(area_.data(), size_); }
  // Keeps the first `n` bytes of the text.
  void truncate(size_t n) { size_ = n; }

  // A cursor at the end of the text with room for `n` bytes behind it.
  char* room(size_t n) {
    if (area_.size() - size_ < n) grow(n);
    return area_.data() + size_;
  }
  // The end of the room behind the text: a cursor w has room for
  // room_end() - w bytes without a call to room().
  char* room_end() { return area_.data() + area_.size(); }
  // The text ends at `w`, a cursor into this area.
  void set_end(const char* w) { size_ = static_cast<size_t>(w - area_.data()); }

  void append(std::string_view s) {
    char* w = room(s.size());
    std::memcpy(w, s.data(), s.size());
    size_ += s.size();
  }

 private:
  void grow(size_t n) { area_.resize(std::max(2 * area_.size(), size_ + n)); }

  std::string area_;
  size_t size_ = 0;
};

}  // namespace ingest
