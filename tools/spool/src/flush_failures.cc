/*
 * Formats a pooled file's flush failure once and sends it down one of two routes, the run's error
 * writer or descriptor 2, so both give the same log text.
 */
#include "flush_failures.h"

#include "toolkit/envelope.h"
#include "toolkit/sys.h"
#include "toolkit/utf8.h"

namespace spool {

std::string flush_failure_message(std::string_view tool, std::string_view path, const toolkit::Error& error) {
  std::string msg(tool);
  msg += ": flush failed for ";
  msg += toolkit::debug_quote(path);
  msg += ": ";
  msg += error.message();
  return msg;
}

void FlushFailureLog::operator()(std::string_view path, const toolkit::Error& error) const {
  toolkit::write_log(flush_failure_message(tool_, path, error), "error", err_);
}

// Needs no Writer; the write's result is dropped, so a failure here goes unreported.
void FlushFailureStderr::operator()(std::string_view path, const toolkit::Error& error) const {
  (void)toolkit::sys::write_all(2, toolkit::log_line(flush_failure_message(tool_, path, error), "error"));
}

}  // namespace spool
