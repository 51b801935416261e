// Buffers reused from line to line keep their block, so that a line costs
// no allocation; one huge line must not leave a block of its size behind,
// so past kKeptBufferBytes a buffer's block is given back once it is done.
#pragma once

#include <cstddef>
#include <string>

namespace toolkit {

inline constexpr size_t kKeptBufferBytes = size_t{1} << 20;

// Frees the buffer's block when it has grown past kKeptBufferBytes.
inline void release_if_large(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

// release_if_large at the end of a scope.
class ReleaseIfLarge {
 public:
  explicit ReleaseIfLarge(std::string& buffer) : buffer_(buffer) {}
  ReleaseIfLarge(const ReleaseIfLarge&) = delete;
  ReleaseIfLarge& operator=(const ReleaseIfLarge&) = delete;
  ~ReleaseIfLarge() { release_if_large(buffer_); }

 private:
  std::string& buffer_;
};

}  // namespace toolkit
