// A sys::Env for sumspool's tests: the framework tests' scripted reads,
// writes and clock, plus hooks on positioning, fsync, truncation, open and
// positioned reads, so a test can inject EINTR, short transfers or failures
// on chosen calls.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>

#include "sys_fakes.h"

namespace sumspool_test {

class FaultEnv : public test_fakes::ScriptedEnv {
 public:
  FaultEnv() = default;
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

  // Each hook returns a result to stand in for the call (after setting
  // errno), or std::nullopt to let the real call run.
  std::function<std::optional<off_t>(int fd, off_t offset, int whence)> on_lseek;
  std::function<std::optional<int>(int fd)> on_fsync;
  std::function<std::optional<int>(int fd, off_t length)> on_ftruncate;
  std::function<std::optional<int>(const char* path, int flags)> on_open;
  std::function<std::optional<ssize_t>(int fd, void* buf, size_t n, off_t offset)> on_pread;
  int fsyncs = 0;

  off_t lseek(int fd, off_t offset, int whence) override {
    if (on_lseek)
      if (auto r = on_lseek(fd, offset, whence)) return *r;
    return Env::lseek(fd, offset, whence);
  }
  int fsync(int fd) override {
    ++fsyncs;
    if (on_fsync)
      if (auto r = on_fsync(fd)) return *r;
    return Env::fsync(fd);
  }
  int ftruncate(int fd, off_t length) override {
    if (on_ftruncate)
      if (auto r = on_ftruncate(fd, length)) return *r;
    return Env::ftruncate(fd, length);
  }
  ssize_t pread(int fd, void* buf, size_t n, off_t offset) override {
    if (on_pread)
      if (auto r = on_pread(fd, buf, n, offset)) return *r;
    return Env::pread(fd, buf, n, offset);
  }
  int open(const char* path, int flags, mode_t mode) override {
    if (on_open)
      if (auto r = on_open(path, flags)) return *r;
    return Env::open(path, flags, mode);
  }
};

}  // namespace sumspool_test
