// Byte sinks. Writer is the two-operation interface (write all, flush) that
// the record writers use; FdWriter puts a file descriptor behind an 8192-byte
// buffer in which one piece of data never straddles two write calls.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/status.h"

namespace toolkit {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status write(std::string_view data) = 0;
  virtual Status flush() = 0;
  // write() and then flush(), also after a failed write(); a sink may hand
  // the data on without buffering it. The first failure is returned.
  virtual Status write_flushed(std::string_view data);
};

class FdWriter : public Writer {
 public:
  static constexpr size_t kBufferSize = 8192;

  // Does not own `fd`.
  explicit FdWriter(int fd, size_t capacity = kBufferSize);
  // The moved-from writer holds nothing.
  FdWriter(FdWriter&& other) noexcept
      : fd_(other.fd_), capacity_(other.capacity_), buffer_(std::move(other.buffer_)),
        size_(std::exchange(other.size_, 0)) {}
  FdWriter& operator=(FdWriter&&) = delete;
  // Drops what is buffered (the owner flushes first).
  ~FdWriter() override;

  // Data that does not fit in what is left of the buffer flushes the buffer
  // first; data of a whole buffer or more is written by itself.
  Status write(std::string_view data) override { return write_joined(data, {}); }
  // write() of the three pieces joined, as one piece, without joining them
  // first (a row and its line end, say).
  Status write_joined(std::string_view first, std::string_view second, std::string_view third = {}) {
    // The common case, a piece that fits what is left, stays inline.
    const size_t size = first.size() + second.size() + third.size();
    if (size <= capacity_ - size_ && size < capacity_) {
      append(first);
      append(second);
      append(third);
      return Status::Ok();
    }
    return write_joined_not_fitting(first, second, third);
  }
  // Hands the buffered bytes to the file. On failure the bytes not yet
  // written stay buffered for the next attempt.
  Status flush() override;
  // The same bytes in the same write calls as write() and flush(), but
  // while the buffer is empty a piece is written from where it stands,
  // without a copy; bytes a failure left unwritten stay buffered.
  Status write_flushed(std::string_view data) override;

  size_t buffered() const { return size_; }
  int fd() const { return fd_; }

 private:
  // write_joined() for a piece that does not fit beside what is buffered.
  Status write_joined_not_fitting(std::string_view first, std::string_view second, std::string_view third);

  // Into the buffer, which has room.
  void append(std::string_view data) {
    if (!data.empty()) std::memcpy(buffer_.get() + size_, data.data(), data.size());
    size_ += data.size();
  }

  int fd_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;  // capacity_ bytes, the first size_ in use
  size_t size_ = 0;
};

}  // namespace toolkit
