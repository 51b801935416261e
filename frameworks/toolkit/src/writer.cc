#include "toolkit/writer.h"

#include "toolkit/sys.h"

namespace toolkit {

namespace {

// One buffer of the default size kept back when a writer goes, so that a
// pool that closes a file and opens the next (an eviction) allocates no
// 8 KiB. Freed as the thread ends; writers that go after that (objects of
// static storage) free their own.
thread_local bool spare_gone = false;  // plain data: readable to the thread's end
struct SpareBuffer {
  std::unique_ptr<char[]> buffer;
  ~SpareBuffer() { spare_gone = true; }
};
thread_local SpareBuffer spare;

std::unique_ptr<char[]> new_buffer(size_t capacity) {
  if (capacity == FdWriter::kBufferSize && !spare_gone && spare.buffer) return std::move(spare.buffer);
  return std::make_unique_for_overwrite<char[]>(capacity);
}

}  // namespace

FdWriter::FdWriter(int fd, size_t capacity) : fd_(fd), capacity_(capacity), buffer_(new_buffer(capacity)) {}

FdWriter::~FdWriter() {
  if (capacity_ == kBufferSize && buffer_ && !spare_gone && !spare.buffer) spare.buffer = std::move(buffer_);
}

Status Writer::write_flushed(std::string_view data) {
  const Status written = write(data);
  const Status flushed = flush();
  return written.ok() ? flushed : written;
}

Status FdWriter::write_joined_not_fitting(std::string_view first, std::string_view second,
                                          std::string_view third) {
  const size_t size = first.size() + second.size() + third.size();
  if (size > capacity_ - size_) {
    Status s = flush();
    if (!s.ok()) return s;
  }
  if (size < capacity_) {
    append(first);
    append(second);
    append(third);
    return Status::Ok();
  }
  // A piece of a whole buffer or more goes out by itself, in one call.
  if (second.empty() && third.empty()) return sys::write_all(fd_, first);
  std::string joined;
  joined.reserve(size);
  joined.append(first);
  joined.append(second);
  joined.append(third);
  return sys::write_all(fd_, joined);
}

Status FdWriter::flush() {
  size_t done = 0;
  Status result = sys::write_all(fd_, buffer_.get(), size_, done);
  if (done != 0) {
    std::memmove(buffer_.get(), buffer_.get() + done, size_ - done);
    size_ -= done;
  }
  return result;
}

Status FdWriter::write_flushed(std::string_view data) {
  // Earlier bytes that a failure left buffered go first; a piece of a whole
  // buffer or more is written by itself, as write() does.
  if (size_ != 0 || data.size() >= capacity_) return Writer::write_flushed(data);
  // What the buffer would have held goes out straight from the caller's
  // bytes, in the same write calls. Nearly always the first call takes the
  // whole line; anything else goes on as write_all would.
  if (data.empty()) return Status::Ok();
  const ssize_t first = sys::env().write(fd_, data.data(), data.size());
  if (first == static_cast<ssize_t>(data.size())) return Status::Ok();
  size_t done = 0;
  Status result = sys::write_all_after(fd_, data.data(), data.size(), first, done);
  if (!result.ok()) append(data.substr(done));
  return result;
}

}  // namespace toolkit
