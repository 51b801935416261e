/*
 * Splits the bytes of a descriptor into lines that keep their newline. next() hands out views into
 * one fixed buffer and calls fill() when no newline is buffered; a line that outgrows the buffer
 * is gathered in long_line_. A returned view holds only until the following next() call, which may
 * move or clear those bytes.
 */
#include "toolkit/line_reader.h"

#include <cstring>

#include "toolkit/sys.h"

namespace toolkit {

LineReader::LineReader(int fd, size_t buffer_size) : fd_(fd), buf_(buffer_size, '\0') {}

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
        } else {
          long_line_.append(start, len);
          line = long_line_;
        }
        return Outcome::kLine;
      }
    }
    // A last line without a newline still comes back as kLine; the call after it gives kEof.
    if (eof_) {
      if (begin_ < end_) {
        std::string_view rest(buf_.data() + begin_, end_ - begin_);
        begin_ = end_;
        if (!long_mode) {
          line = rest;
        } else {
          long_line_.append(rest);
          line = long_line_;
        }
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
      // With a 4-byte buffer, "abcdef\n" spills "abcd" here and "ef\n" is appended later.
      long_line_.append(buf_.data(), end_);
      long_mode = true;
      begin_ = end_ = 0;
    } else if (begin_ > 0) {
      // fill() needs free space, since it takes a zero-byte read as end of file.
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
