// Test helpers for sumspool: a sys::Env whose calls a test can intercept
// per call (to inject EINTR, short transfers or failures on chosen file
// descriptors), and a scratch directory removed at the end of each test.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "toolkit/sys.h"

namespace sumspool_test {

class FaultEnv : public toolkit::sys::Env {
 public:
  FaultEnv() { toolkit::sys::set_env_for_testing(this); }
  ~FaultEnv() override { toolkit::sys::set_env_for_testing(nullptr); }
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

  // Each hook returns a result to stand in for the call (after setting
  // errno), or std::nullopt to let the real call run.
  std::function<std::optional<ssize_t>(int fd, const void* buf, size_t n)> on_write;
  std::function<std::optional<ssize_t>(int fd, void* buf, size_t n)> on_read;
  std::function<std::optional<off_t>(int fd, off_t offset, int whence)> on_lseek;
  std::function<std::optional<int>(int fd)> on_fsync;
  std::function<std::optional<int>(int fd, off_t length)> on_ftruncate;
  std::function<std::optional<int>(const char* path, int flags)> on_open;
  int fsyncs = 0;

  ssize_t write(int fd, const void* buf, size_t n) override {
    if (on_write)
      if (auto r = on_write(fd, buf, n)) return *r;
    return Env::write(fd, buf, n);
  }
  ssize_t read(int fd, void* buf, size_t n) override {
    if (on_read)
      if (auto r = on_read(fd, buf, n)) return *r;
    return Env::read(fd, buf, n);
  }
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
  int open(const char* path, int flags, mode_t mode) override {
    if (on_open)
      if (auto r = on_open(path, flags)) return *r;
    return Env::open(path, flags, mode);
  }
};

// A fresh directory under the system's temporary directory.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sumspool-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& root() const { return path_; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace sumspool_test
