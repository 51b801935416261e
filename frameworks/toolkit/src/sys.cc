/*
 * Wraps the system calls in overridable Env methods and builds on them the helpers that open,
 * read, write, sync and create directories. The helpers make their calls on env(), so a
 * replacement Env can stand in for the kernel. Calls that can be interrupted part-way are retried
 * on EINTR, and short reads and writes are continued where a whole buffer is promised. Other
 * failures come back as Error values made from errno, which has to be read before another call
 * overwrites it.
 */
#include "toolkit/sys.h"

#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace toolkit {

// Code 2, for example, gives "No such file or directory (os error 2)". The message is copied at
// once, since strerror may reuse its buffer.
std::string os_error_text(int code) {
  std::string text = std::strerror(code);
  text += " (os error ";
  text += std::to_string(code);
  text += ")";
  return text;
}

Error Error::from_errno(int code) { return Error(os_error_text(code), code); }

Error Error::nul_in_path() { return Error("file name contained an unexpected NUL byte"); }

}  // namespace toolkit

namespace toolkit::sys {

int Env::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int Env::openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int Env::close(int fd) { return ::close(fd); }
ssize_t Env::read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t Env::pread(int fd, void* buf, size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
ssize_t Env::write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
off_t Env::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int Env::fsync(int fd) { return ::fsync(fd); }
int Env::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int Env::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Env::fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int Env::fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int Env::statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  return ::statx(dirfd, path, flags, mask, out);
}
int Env::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
// syscall() turns a kernel error into -1 with errno set, so this fails in the same way as the
// wrapped calls.
ssize_t Env::getdents64(int fd, void* buf, size_t count) {
  return ::syscall(SYS_getdents64, fd, buf, count);
}
int Env::clock_gettime(clockid_t clock, struct timespec* ts) { return ::clock_gettime(clock, ts); }

namespace {
// Built before any code runs (constant initialization) and gone after all
// else, so no static object's constructor or destructor finds it missing.
constinit Env real_env;
}  // namespace

namespace env_internal {
constinit Env* current = &real_env;
}  // namespace env_internal

// Null puts the real environment back. The replacement is not owned and must outlive its use here.
void set_env_for_testing(Env* replacement) { env_internal::current = replacement ? replacement : &real_env; }

namespace {

// A path as the NUL-terminated text a system call takes: on the stack when
// it is short, so that opening a file (a pooled file is opened again and
// again) allocates nothing.
class CPath {
 public:
  explicit CPath(std::string_view path) {
    // Strictly less, to leave room for the NUL: 255 bytes fit on the stack, 256 go to the heap.
    if (path.size() < sizeof small_) {
      std::memcpy(small_, path.data(), path.size());
      small_[path.size()] = '\0';
      text_ = small_;
    } else {
      large_.assign(path);
      text_ = large_.c_str();
    }
  }
  // text_ may point into this object's own small_, so a copied pointer would refer to the source
  // object.
  CPath(const CPath&) = delete;
  CPath& operator=(const CPath&) = delete;

  const char* c_str() const { return text_; }

 private:
  char small_[256];
  std::string large_;
  const char* text_;
};

}  // namespace

Result<int> open_path(std::string_view path, int flags, mode_t mode) {
  // The system call would stop at an embedded NUL and open a different, shorter path.
  if (has_nul(path)) return Error::nul_in_path();
  const CPath p(path);
  for (;;) {
    int fd = env().open(p.c_str(), flags, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

Status write_all(int fd, const void* data, size_t size) {
  size_t written = 0;
  return write_all(fd, data, size, written);
}

Status write_all(int fd, const void* data, size_t size, size_t& written) {
  written = 0;
  // Without this, a zero-byte write returning 0 would be reported as a failure by the loop.
  if (size == 0) return Status::Ok();
  return write_all_after(fd, data, size, env().write(fd, data, size), written);
}

// Continues from `first`, the result of a write already made; when that is negative, errno must
// still be the one it left. With size 10 and first 4, the next write offers the 6 bytes from p +
// 4. `written` stays correct on failure too, so the caller knows how much went out.
Status write_all_after(int fd, const void* data, size_t size, ssize_t first, size_t& written) {
  const char* p = static_cast<const char*>(data);
  written = 0;
  for (ssize_t n = first;; n = env().write(fd, p + written, size - written)) {
    if (n < 0) {
      if (errno != EINTR) return Error::from_errno(errno);
    } else if (n == 0) {
      return Error("failed to write whole buffer");
    } else {
      written += static_cast<size_t>(n);
    }
    if (written >= size) return Status::Ok();
  }
}

// May return fewer bytes than asked; 0 for a nonzero size means end of file.
Result<size_t> read_some(int fd, void* buf, size_t size) {
  for (;;) {
    ssize_t n = env().read(fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

Status read_exact(int fd, void* buf, size_t size) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    auto n = read_some(fd, p, size);
    if (!n.ok()) return n.error();
    if (*n == 0) return Error("failed to fill whole buffer");
    p += *n;
    size -= *n;
  }
  return Status::Ok();
}

// Leaves the descriptor's file position alone. If 8 bytes are wanted at 100 and 3 arrive, the next
// call asks for 5 at 103.
Status read_exact_at(int fd, void* buf, size_t size, uint64_t offset) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = env().pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) return Error("failed to fill whole buffer");
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return Status::Ok();
}

// The flag belongs to the open file description, so descriptors duplicated from this one change
// with it.
Status set_blocking(int fd) {
  int flags = env().fcntl(fd, F_GETFL, 0);
  if (flags < 0) return Error::from_errno(errno);
  if ((flags & O_NONBLOCK) == 0) return Status::Ok();
  if (env().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return Error::from_errno(errno);
  return Status::Ok();
}

Result<uint64_t> seek(int fd, int64_t offset, int whence) {
  off_t r = env().lseek(fd, offset, whence);
  if (r < 0) return Error::from_errno(errno);
  return static_cast<uint64_t>(r);
}

Status fsync_fd(int fd) {
  for (;;) {
    if (env().fsync(fd) == 0) return Status::Ok();
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

namespace {

bool is_directory(const char* path) {
  struct stat st;
  // Flags 0 follow symbolic links, so a link to a directory counts; any stat failure counts as no
  // directory.
  return env().fstatat(AT_FDCWD, path, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// mkdir first, the missing ancestors only when that finds none.
Status make_dirs(const std::string& p) {
  if (env().mkdir(p.c_str(), 0777) == 0) return Status::Ok();
  // Saved because the stat in is_directory may overwrite errno.
  int err = errno;
  if (err == EEXIST) return is_directory(p.c_str()) ? Status::Ok() : Status(Error::from_errno(err));
  if (err != ENOENT) return Error::from_errno(err);
  // Make the parent first, then retry this level.
  size_t end = p.size();
  while (end > 0 && p[end - 1] == '/') --end;
  // Searches before the trailing slashes: for "a/b//", end is 3 and slash is 1, so the parent is
  // "a".
  size_t slash = p.rfind('/', end == 0 ? 0 : end - 1);
  // A single relative name or an entry directly under the root has no parent to create, so ENOENT
  // stands.
  if (slash == std::string::npos || slash == 0) return Error::from_errno(err);
  Status parent = make_dirs(p.substr(0, slash));
  if (!parent.ok()) return parent;
  if (env().mkdir(p.c_str(), 0777) == 0) return Status::Ok();
  err = errno;
  // Another process may have created the directory between the two attempts; that counts as
  // success.
  if (err == EEXIST && is_directory(p.c_str())) return Status::Ok();
  return Error::from_errno(err);
}

}  // namespace

Status create_dir_all(std::string_view path) {
  if (path.empty()) return Status::Ok();
  if (has_nul(path)) return Error::nul_in_path();
  // Nearly always the directory is there already (every reopen of a pooled
  // file asks again): one stat then, and no failing mkdir.
  if (is_directory(CPath(path).c_str())) return Status::Ok();
  return make_dirs(std::string(path));
}

unsigned __int128 elapsed_ms(MonoTime earlier, MonoTime later) {
  if (later < earlier) return 0;
  // Widened before subtracting, so no pair of seconds values can overflow.
  __int128 sec = static_cast<__int128>(later.sec) - earlier.sec;
  // Both nanosecond fields lie in [0, 1e9): their difference fits 64 bits,
  // and a 64-bit division is far cheaper than a 128-bit one.
  int64_t nsec = later.nsec - earlier.nsec;
  // Borrows a second: from 1.9 s to 3.1 s, nsec goes from -800000000 to 200000000 and sec from 2
  // to 1, giving 1200 ms.
  if (nsec < 0) {
    nsec += 1000000000;
    sec -= 1;
  }
  return static_cast<unsigned __int128>(sec * 1000 + nsec / 1000000);
}

// Closes the descriptor held, if any, and takes over `fd`. Passing the one already held would
// leave a closed number behind.
void Fd::reset(int fd) {
  if (fd_ >= 0) env().close(fd_);
  fd_ = fd;
}

}  // namespace toolkit::sys
