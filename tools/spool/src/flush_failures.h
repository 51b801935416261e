// The writer tools' report of a pooled file whose flush failed as the pool
// closed it (eviction, idle close, the closing step): its buffered rows are
// lost, so each failure becomes one error log record on standard error.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/status.h"
#include "toolkit/writer.h"

namespace spool {

// "<tool>: flush failed for \"<path>\": <error>", the path debug-quoted.
std::string flush_failure_message(std::string_view tool, std::string_view path, const toolkit::Error& error);

// A pool callback that writes each failure to `err`, the run's writer.
class FlushFailureLog {
 public:
  FlushFailureLog(std::string_view tool, toolkit::Writer& err) : tool_(tool), err_(err) {}
  void operator()(std::string_view path, const toolkit::Error& error) const;

 private:
  std::string_view tool_;
  toolkit::Writer& err_;
};

// The same straight to standard error, for the closing step after the run
// has released its writers.
class FlushFailureStderr {
 public:
  explicit FlushFailureStderr(std::string_view tool) : tool_(tool) {}
  void operator()(std::string_view path, const toolkit::Error& error) const;

 private:
  std::string_view tool_;
};

}  // namespace spool
