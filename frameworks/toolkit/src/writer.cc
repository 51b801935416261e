#include "toolkit/writer.h"

#include "toolkit/sys.h"

namespace toolkit {

FdWriter::FdWriter(int fd, size_t capacity) : fd_(fd), capacity_(capacity) { buffer_.reserve(capacity); }

Status Writer::write_flushed(std::string_view data) {
  const Status written = write(data);
  const Status flushed = flush();
  return written.ok() ? flushed : written;
}

Status FdWriter::write(std::string_view data) {
  if (data.size() > capacity_ - buffer_.size()) {
    Status s = flush();
    if (!s.ok()) return s;
  }
  if (data.size() >= capacity_) return sys::write_all(fd_, data);
  buffer_.append(data);
  return Status::Ok();
}

Status FdWriter::flush() {
  size_t done = 0;
  Status result = sys::write_all(fd_, buffer_.data(), buffer_.size(), done);
  buffer_.erase(0, done);
  return result;
}

Status FdWriter::write_flushed(std::string_view data) {
  // Earlier bytes that a failure left buffered go first; a piece of a whole
  // buffer or more is written by itself, as write() does.
  if (!buffer_.empty() || data.size() >= capacity_) return Writer::write_flushed(data);
  // What the buffer would have held goes out straight from the caller's
  // bytes, in the same write calls. Nearly always the first call takes the
  // whole line; anything else goes on as write_all would.
  if (data.empty()) return Status::Ok();
  const ssize_t first = sys::env().write(fd_, data.data(), data.size());
  if (first == static_cast<ssize_t>(data.size())) return Status::Ok();
  size_t done = 0;
  Status result = sys::write_all_after(fd_, data.data(), data.size(), first, done);
  if (!result.ok()) buffer_.assign(data.substr(done));
  return result;
}

}  // namespace toolkit
