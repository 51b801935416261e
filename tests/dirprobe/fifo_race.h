// A regular file that turns into a FIFO between being looked at and being
// opened for hashing, as in a busy or hostile tree: an Env that makes the
// swap at the open, and a writer that lets a blocking open of the FIFO
// return, so that code which would wait for ever fails its test instead.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "toolkit/sys.h"

namespace dirprobe::testing {

// Installs itself; the first open for reading of a path that ends in
// `name` replaces the file at `path` by a FIFO before the open runs.
class FifoOnOpenEnv : public toolkit::sys::Env {
 public:
  FifoOnOpenEnv(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {
    toolkit::sys::set_env_for_testing(this);
  }
  ~FifoOnOpenEnv() override { toolkit::sys::set_env_for_testing(nullptr); }

  int open(const char* path, int flags, mode_t mode) override {
    swap_if_named(path, flags);
    return Env::open(path, flags, mode);
  }
  int openat(int dirfd, const char* path, int flags, mode_t mode) override {
    swap_if_named(path, flags);
    return Env::openat(dirfd, path, flags, mode);
  }
  bool swapped() const { return swapped_; }

 private:
  void swap_if_named(std::string_view path, int flags) {
    if (swapped_ || (flags & (O_DIRECTORY | O_PATH)) || path.size() < name_.size() ||
        path.substr(path.size() - name_.size()) != name_)
      return;
    swapped_ = unlink(path_.c_str()) == 0 && mkfifo(path_.c_str(), 0644) == 0;
  }
  std::string path_, name_;
  bool swapped_ = false;
};

// Until it is destroyed (or ten seconds pass), opens the FIFO at `path`
// for writing whenever a reader holds it open or waits in its open, and
// closes it at once: the reader then sees an empty stream.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::string path)
      : path_(std::move(path)), thread_([this] { run(); }) {}
  ~FifoUnblocker() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      struct stat st;
      if (lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        // Fails with ENXIO while no reader is there.
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dirprobe::testing
