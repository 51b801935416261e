// Reads a file descriptor line by line through a fixed-size buffer. A line
// is the bytes up to and including the next LF, or what is left at the end;
// lines of any length are returned whole, as far as memory allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "toolkit/status.h"

namespace toolkit {

class LineReader {
 public:
  enum class Outcome { kLine, kEof, kError, kDropped };
  // What next() does when memory runs out for a long line: let the
  // std::bad_alloc out, or skip the line and go on with the next one.
  enum class LinesThatDoNotFit { kThrow, kDrop };

  // Does not own `fd`.
  explicit LineReader(int fd, size_t buffer_size = 8192,
                      LinesThatDoNotFit unfit = LinesThatDoNotFit::kThrow);

  // kLine: `line` holds the line with its LF when it had one, valid until
  // the next call. kError: `error` holds the OS error; the bytes of a partly
  // read line are dropped. kDropped (only with kDrop): the line did not fit
  // in memory and was skipped up to and including its LF; `line` is empty
  // and dropped_length() tells how long it was.
  Outcome next(std::string_view& line, Error& error);

  // The length of the last dropped line, without its LF.
  size_t dropped_length() const { return dropped_length_; }

  // Once the last line is done with: frees the block a long line was
  // gathered in when it is large (release_if_large), so that one huge line
  // leaves no block of its size behind. The line's view is then invalid.
  void release_long_line();

 private:
  bool fill(Error& error);  // false on error; sets eof_ at end of input
  // Appends to long_line_; false when memory runs out under kDrop.
  bool append_long(const char* data, size_t size);
  // Gives up the line just read, `length` bytes without its LF, and frees
  // what was kept of it.
  Outcome dropped(size_t length, std::string_view& line);
  // Gives up the line whose first `counted` bytes are behind: skips to its
  // end first.
  Outcome skip_rest_of_line(size_t counted, std::string_view& line, Error& error);

  int fd_;
  LinesThatDoNotFit unfit_;
  std::string buf_;
  size_t begin_ = 0, end_ = 0;
  std::string long_line_;
  size_t dropped_length_ = 0;
  bool eof_ = false;
};

// Removes one trailing LF and then one CR right before it.
inline std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

}  // namespace toolkit
