// Whether text is valid UTF-8: the CSV reader checks each read chunk as it
// arrives (its whole sequences, with the framework's validator), and a
// record again on its own, 16 bytes at a time, only when a chunk it spans
// shows a fault.
#pragma once

#include <cstddef>
#include <string_view>

namespace ingest {

bool is_valid_utf8_text(std::string_view text);

// The same check over a stream that arrives in chunks, which needs no
// copy: each chunk must have the kHistory bytes that came before it in the
// stream (zeros before the first chunk) readable in front of it.
class Utf8StreamCheck {
 public:
  static constexpr size_t kHistory = 32;

  // False when a fault shows in the n >= 1 bytes of `chunk`. A sequence
  // cut at the end of a chunk is judged with the next one, and a fault
  // found there may lie in the bytes just before it.
  bool clean(const char* chunk, size_t n);
  // Whether the stream so far ends inside a sequence: at the end of the
  // stream, a fault.
  bool ends_inside_sequence() const { return cut_ != 0; }

 private:
  static size_t cut_at(const char* end);

  size_t cut_ = 0;  // bytes of the sequence cut at the end of the last chunk
};

}  // namespace ingest
