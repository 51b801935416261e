#include "toolkit/line_reader.h"

#include <cstring>
#include <new>

#include "toolkit/reused_buffer.h"
#include "toolkit/sys.h"

namespace toolkit {

LineReader::LineReader(int fd, size_t buffer_size, LinesThatDoNotFit unfit)
    : fd_(fd), unfit_(unfit), buf_(buffer_size, '\0') {}

bool LineReader::fill(Error& error) {
  auto n = sys::read_some(fd_, buf_.data() + end_, buf_.size() - end_);
  if (!n.ok()) {
    error = n.error();
    return false;
  }
  if (*n == 0) eof_ = true;
  end_ += *n;
  return true;
}

bool LineReader::append_long(const char* data, size_t size) {
  if (unfit_ == LinesThatDoNotFit::kThrow) {
    long_line_.append(data, size);
    return true;
  }
  try {
    long_line_.append(data, size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void LineReader::release_long_line() { release_if_large(long_line_); }

LineReader::Outcome LineReader::dropped(size_t length, std::string_view& line) {
  std::string().swap(long_line_);
  line = std::string_view();
  dropped_length_ = length;
  return Outcome::kDropped;
}

LineReader::Outcome LineReader::skip_rest_of_line(size_t counted, std::string_view& line, Error& error) {
  std::string().swap(long_line_);
  for (;;) {
    if (begin_ < end_) {
      const char* start = buf_.data() + begin_;
      const void* nl = std::memchr(start, '\n', end_ - begin_);
      if (nl != nullptr) {
        size_t len = static_cast<size_t>(static_cast<const char*>(nl) - start);
        begin_ += len + 1;
        return dropped(counted + len, line);
      }
      counted += end_ - begin_;
      begin_ = end_ = 0;
    }
    if (eof_) return dropped(counted, line);
    if (!fill(error)) {
      begin_ = end_ = 0;
      return Outcome::kError;
    }
  }
}

LineReader::Outcome LineReader::next(std::string_view& line, Error& error) {
  long_line_.clear();
  bool long_mode = false;
  for (;;) {
    if (begin_ < end_) {
      const char* start = buf_.data() + begin_;
      const void* nl = std::memchr(start, '\n', end_ - begin_);
      if (nl != nullptr) {
        size_t len = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
        begin_ += len;
        if (!long_mode) {
          line = std::string_view(start, len);
          return Outcome::kLine;
        }
        if (!append_long(start, len)) return dropped(long_line_.size() + len - 1, line);
        line = long_line_;
        return Outcome::kLine;
      }
    }
    if (eof_) {
      if (begin_ < end_) {
        std::string_view rest(buf_.data() + begin_, end_ - begin_);
        begin_ = end_;
        if (!long_mode) {
          line = rest;
          return Outcome::kLine;
        }
        if (!append_long(rest.data(), rest.size())) return dropped(long_line_.size() + rest.size(), line);
        line = long_line_;
        return Outcome::kLine;
      }
      if (long_mode) {
        line = long_line_;
        return Outcome::kLine;
      }
      return Outcome::kEof;
    }
    // No complete line buffered: make room, then read more.
    if (begin_ == 0 && end_ == buf_.size()) {
      if (!append_long(buf_.data(), end_)) {
        size_t counted = long_line_.size() + end_;
        begin_ = end_ = 0;
        return skip_rest_of_line(counted, line, error);
      }
      long_mode = true;
      begin_ = end_ = 0;
    } else if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (!fill(error)) {
      begin_ = end_ = 0;
      return Outcome::kError;
    }
  }
}

}  // namespace toolkit
