// Reads a file descriptor line by line through a fixed-size buffer. A line
// is the bytes up to and including the next LF, or what is left at the end;
// lines of any length are returned whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "toolkit/status.h"

namespace toolkit {

class LineReader {
 public:
  enum class Outcome { kLine, kEof, kError };

  // Does not own `fd`.
  explicit LineReader(int fd, size_t buffer_size = 8192);

  // kLine: `line` holds the line with its LF when it had one, valid until
  // the next call. kError: `error` holds the OS error; the bytes of a partly
  // read line are dropped.
  Outcome next(std::string_view& line, Error& error);

 private:
  bool fill(Error& error);  // false on error; sets eof_ at end of input

  int fd_;
  std::string buf_;
  size_t begin_ = 0, end_ = 0;
  std::string long_line_;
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
