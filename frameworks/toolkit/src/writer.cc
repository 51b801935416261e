/*
 * Collects small writes to a descriptor in a buffer and sends large ones directly, keeping the
 * byte order.
 */
#include "toolkit/writer.h"

#include <cerrno>

#include "toolkit/sys.h"

namespace toolkit {

FdWriter::FdWriter(int fd, size_t capacity) : fd_(fd), capacity_(capacity) { buffer_.reserve(capacity); }

Status FdWriter::write(std::string_view data) {
  if (data.size() > capacity_ - buffer_.size()) {
    Status s = flush();
    if (!s.ok()) return s;
  }
  // Anything this large did not fit beside buffered bytes, so the buffer is already empty here and
  // nothing is overtaken.
  if (data.size() >= capacity_) return sys::write_all(fd_, data);
  buffer_.append(data);
  return Status::Ok();
}

Status FdWriter::flush() {
  size_t done = 0;
  Status result;
  while (done < buffer_.size()) {
    ssize_t n = sys::env().write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Error::from_errno(errno);
      break;
    }
    if (n == 0) {
      result = Error("failed to write whole buffer");
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Drops only what was written; after an error the rest stays for a later flush.
  buffer_.erase(0, done);
  return result;
}

}  // namespace toolkit
