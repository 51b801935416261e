// A sys::Env for tests that fails chosen calls or shortens transfers.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>

#include "toolkit/sys.h"

namespace test_fakes {

class ScriptedEnv : public toolkit::sys::Env {
 public:
  ScriptedEnv() { toolkit::sys::set_env_for_testing(this); }
  ~ScriptedEnv() override { toolkit::sys::set_env_for_testing(nullptr); }

  // Return a value to override the call; std::nullopt to perform it.
  std::function<std::optional<ssize_t>(int fd, const void* buf, size_t n)> on_write;
  std::function<std::optional<ssize_t>(int fd, void* buf, size_t n)> on_read;
  int writes = 0;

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
};

}  // namespace test_fakes
