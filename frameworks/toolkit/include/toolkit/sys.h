// The one seam through which the system's code makes system calls. Each
// method has the calling convention of the call it wraps (-1 and errno on
// failure); tests install a subclass to inject failures on chosen calls.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/status.h"

namespace toolkit::sys {

class Env {
 public:
  virtual ~Env() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual int openat(int dirfd, const char* path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buf, size_t count);
  virtual ssize_t pread(int fd, void* buf, size_t count, off_t offset);
  virtual ssize_t write(int fd, const void* buf, size_t count);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int fsync(int fd);
  virtual int ftruncate(int fd, off_t length);
  virtual int fstat(int fd, struct stat* st);
  // fcntl(2) with an int argument (F_GETFL, F_SETFL, ...).
  virtual int fcntl(int fd, int cmd, int arg);
  virtual int fstatat(int dirfd, const char* path, struct stat* st, int flags);
  // statx(2); the birth time lives here.
  virtual int statx(int dirfd, const char* path, int flags, unsigned int mask,
                    struct statx* out);
  virtual int mkdir(const char* path, mode_t mode);
  virtual ssize_t getdents64(int fd, void* buf, size_t count);
  virtual int clock_gettime(clockid_t clock, struct timespec* ts);
};

namespace env_internal {
extern Env* current;  // never null: the real Env unless a test installed its own
}  // namespace env_internal

// The process's Env; a test may install its own (nullptr restores the real
// one). Inline: every system call and clock reading asks.
inline Env& env() { return *env_internal::current; }
void set_env_for_testing(Env* replacement);

// --- Small helpers on top of Env, shared by every tool. ---

// A path must not hold a NUL byte; checked before any system call.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// open(2) with EINTR retried and the NUL-byte rule; returns the descriptor.
Result<int> open_path(std::string_view path, int flags, mode_t mode = 0);

// Writes every byte, retrying EINTR and short writes. A write that
// transfers nothing fails with "failed to write whole buffer".
Status write_all(int fd, const void* data, size_t size);
// write_all that also tells how many bytes went out, on failure too.
Status write_all(int fd, const void* data, size_t size, size_t& written);
// write_all of a nonempty `data` whose first write call the caller made
// itself and which returned `first` (errno as that call left it).
Status write_all_after(int fd, const void* data, size_t size, ssize_t first, size_t& written);
inline Status write_all(int fd, std::string_view data) { return write_all(fd, data.data(), data.size()); }

// read(2) with EINTR retried; returns the byte count (0 at end of file).
Result<size_t> read_some(int fd, void* buf, size_t size);

// Reads exactly `size` bytes; end of file first fails with "failed to fill whole buffer".
Status read_exact(int fd, void* buf, size_t size);
// The same at `offset`, without moving the file position (pread(2)).
Status read_exact_at(int fd, void* buf, size_t size, uint64_t offset);

// Clears O_NONBLOCK, for a descriptor opened non-blocking only so that the
// open itself could not wait (a FIFO without a writer).
Status set_blocking(int fd);

// lseek(2); the OS error on failure.
Result<uint64_t> seek(int fd, int64_t offset, int whence);

// fsync(2) with EINTR retried.
Status fsync_fd(int fd);

// Creates `path` and every missing ancestor with mode 0777 less the umask.
// A directory that exists already (or appears meanwhile) is no error.
Status create_dir_all(std::string_view path);

// A reading of CLOCK_MONOTONIC.
struct MonoTime {
  int64_t sec = 0;
  int64_t nsec = 0;
};
inline MonoTime monotonic_now() {
  struct timespec ts;
  env().clock_gettime(CLOCK_MONOTONIC, &ts);
  return MonoTime{static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
}
// Whole milliseconds from `earlier` to `later`, 0 when `later` is before `earlier`.
unsigned __int128 elapsed_ms(MonoTime earlier, MonoTime later);
inline bool operator<(MonoTime a, MonoTime b) {
  return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
}
// elapsed_ms(earlier, later) >= limit_ms, without its division: the tools
// ask this of every row.
inline bool elapsed_at_least(MonoTime earlier, MonoTime later, unsigned __int128 limit_ms) {
  if (later < earlier) return limit_ms == 0;
  // Whole milliseconds between two readings stay below 2^75; a limit above
  // that is never reached, and one below it times 10^6 fits.
  if (limit_ms >= (static_cast<unsigned __int128>(1) << 80)) return false;
  const __int128 ns = (static_cast<__int128>(later.sec) - earlier.sec) * 1000000000 + (later.nsec - earlier.nsec);
  return static_cast<unsigned __int128>(ns) >= limit_ms * 1000000;
}

// Owns a file descriptor and closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace toolkit::sys
