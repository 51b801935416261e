// Test support: runs a program as a child process with the given arguments,
// environment additions and standard input, and captures its standard output,
// standard error and exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;   // -1 when the child did not exit normally
  int term_signal = 0;  // the signal that ended the child, if any
};

struct RunOptions {
  std::vector<std::string> args;           // after the program name
  std::map<std::string, std::string> env;  // set in the child (others inherited)
  std::vector<std::string> unset_env;      // removed in the child
  std::string stdin_data;
  // Start the child with these standard streams closed.
  bool close_stdout = false;
  bool close_stderr = false;
  // When not 0, the child's address space is limited to this many bytes
  // (RLIMIT_AS), so that large allocations fail in it.
  uint64_t address_space_limit = 0;
  std::string cwd;  // working directory of the child, if not empty
};

RunResult run_program(const std::string& program, const RunOptions& options);

// An interactive child: write to its stdin piece by piece, signal it, then
// wait for it. Output is collected by background readers.
class Child {
 public:
  Child(const std::string& program, const RunOptions& options);
  ~Child();
  void write_stdin(const std::string& data);
  void close_stdin();
  void signal(int sig);
  // Waits until standard error has received at least `n` bytes, or the timeout.
  bool wait_for_err_bytes(size_t n, int timeout_ms);
  RunResult wait();
  int pid() const { return pid_; }

 private:
  struct Impl;
  Impl* impl_;
  int pid_ = -1;
};

}  // namespace test_support
