// A sys::Env for tests that fails chosen calls or shortens transfers, with
// a monotonic clock the test can set, and one whose disk fills up for a
// chosen file.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/sys.h"

namespace test_fakes {

// Whether `fd` is open on the file at `path`.
inline bool is_open_on(int fd, const std::string& path) {
  struct stat of_fd, of_path;
  return ::fstat(fd, &of_fd) == 0 && ::stat(path.c_str(), &of_path) == 0 && of_fd.st_dev == of_path.st_dev &&
         of_fd.st_ino == of_path.st_ino;
}

class ScriptedEnv : public toolkit::sys::Env {
 public:
  ScriptedEnv() { toolkit::sys::set_env_for_testing(this); }
  ~ScriptedEnv() override { toolkit::sys::set_env_for_testing(nullptr); }

  // Return a value to override the call; std::nullopt to perform it.
  std::function<std::optional<ssize_t>(int fd, const void* buf, size_t n)> on_write;
  std::function<std::optional<ssize_t>(int fd, void* buf, size_t n)> on_read;
  int writes = 0;
  // When set, every clock reading returns this time.
  std::optional<struct timespec> clock_now;

  ssize_t write(int fd, const void* buf, size_t n) override {
    ++writes;
    if (on_write)
      if (auto r = on_write(fd, buf, n)) return *r;
    return Env::write(fd, buf, n);
  }
  ssize_t read(int fd, void* buf, size_t n) override {
    if (on_read)
      if (auto r = on_read(fd, buf, n)) return *r;
    return Env::read(fd, buf, n);
  }
  int clock_gettime(clockid_t clock, struct timespec* ts) override {
    if (!clock_now) return Env::clock_gettime(clock, ts);
    *ts = *clock_now;
    return 0;
  }
};

// A disk that fills up on demand: while `full` is set, every write to the
// file at `path` fails with ENOSPC. What is written to fd 2 is kept in
// `stderr_text` instead.
class DiskFullEnv : public ScriptedEnv {
 public:
  explicit DiskFullEnv(std::string path) : path_(std::move(path)) {
    on_write = [this](int fd, const void* buf, size_t n) -> std::optional<ssize_t> {
      if (fd == 2) {
        stderr_text.append(static_cast<const char*>(buf), n);
        return n;
      }
      if (!full || !is_open_on(fd, path_)) return std::nullopt;
      errno = ENOSPC;
      return -1;
    };
  }

  bool full = false;
  std::string stderr_text;

 private:
  std::string path_;
};

}  // namespace test_fakes
