/*
 * Walks a tree with an explicit stack of frames, one per directory being listed, instead of
 * recursion. A yielded directory is only marked for descent, and the following next() opens it and
 * pushes its frame, so the caller sees a directory before any attempt to open it. Names come from
 * the top frame until it runs dry and is popped. When the handle limit is reached, the shallowest
 * open frame reads its remaining names into memory and gives up its handle. Failures are returned
 * as steps, and later calls carry on from the stack as it stands.
 */
#include "walker.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "path_at.h"
#include "toolkit/sys.h"
#include "toolkit/utf8.h"

namespace dirprobe {

namespace {

// Each open directory has its own buffer of this size, so max_open bounds this memory too: 10
// handles take at most 320 KiB.
constexpr size_t kListBufferSize = 32 * 1024;

std::string io_error(std::string_view path, const std::string& cause) {
  return "IO error for operation on " + toolkit::utf8_lossy(path) + ": " + cause;
}

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

// A signal can interrupt the call with EINTR, which says nothing about the directory, so it is
// retried rather than reported.
int open_directory(int dirfd, const char* path) {
  for (;;) {
    int fd = toolkit::sys::env().openat(dirfd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int stat_at(int dirfd, const char* path, struct stat* st, int flags) {
  for (;;) {
    int rc = toolkit::sys::env().fstatat(dirfd, path, st, flags);
    if (rc == 0 || errno != EINTR) return rc;
  }
}

// A call on `name` relative to `dirfd` when the walker holds that handle,
// else on the whole `path`; errno tells a failure either way.
template <typename Call>
int at_entry(int dirfd, const char* name, const std::string& path, Call call) {
  if (dirfd >= 0) return call(dirfd, name);
  int rc = -1, code;
  {
    auto at = PathAt::resolve(path);
    if (at.ok()) rc = call(at->dirfd(), at->name());
    code = at.ok() ? errno : at.error().os_code();
  }  // closing the handle must not touch the call's errno
  errno = code;
  return rc;
}

int stat_entry(int dirfd, const char* name, const std::string& path, struct stat* st, int flags) {
  return at_entry(dirfd, name, path, [&](int fd, const char* n) { return stat_at(fd, n, st, flags); });
}

ssize_t list_some(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = toolkit::sys::env().getdents64(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

// A frame is in one of three states: handle open and read through `buffer`, handle closed with
// leftover names in `ahead`, or open failed with just an error to report.
struct Walker::Frame {
  std::string path;
  toolkit::sys::Fd fd;
  std::unique_ptr<char[]> buffer;
  // The unread records are the bytes from pos up to end; when the two meet, the next getdents64
  // call refills the buffer.
  size_t pos = 0, end = 0;

  // Names read ahead when the handle was closed to make room for another.
  struct Listed {
    std::string name;
    unsigned char d_type;
  };
  // Filled while the handle is open and consumed only once it is closed, so it cannot grow while a
  // view of one of its names is in use.
  std::vector<Listed> ahead;
  size_t ahead_pos = 0;

  // A failure still to report: the open's (then nothing was listed), or a
  // read's that ended the listing (after the names read before it).
  std::string error;
  bool has_error = false;

  // Identity for loop detection, known when links are followed.
  bool has_id = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

Walker::Walker(std::string root, WalkOptions options)
    : root_(std::move(root)), options_(options) {
  // Descending needs at least the new directory's own handle.
  if (options_.max_open == 0) options_.max_open = 1;
}

Walker::~Walker() = default;

Walker::Step Walker::start(WalkEntry& entry, std::string& error) {
  // Set before anything can fail: after an error on the root the next call finds no frames and
  // returns kEnd.
  started_ = true;
  path_ = root_;
  name_offset_ = root_.size();
  // System calls stop at the first NUL, so a root of "a", NUL, "b" would silently walk "a".
  if (toolkit::sys::has_nul(root_)) {
    error = io_error(root_, toolkit::Error::nul_in_path().message());
    return Step::kError;
  }
  struct stat st;
  if (stat_entry(-1, nullptr, root_, &st, options_.follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    error = io_error(root_, toolkit::os_error_text(errno));
    return Step::kError;
  }
  EntryType type = type_of_mode(st.st_mode);
  bool descend = type == EntryType::kDirectory;
  if (type == EntryType::kSymlink) {
    // The root is followed whatever the setting says.
    struct stat target;
    if (stat_entry(-1, nullptr, root_, &target, 0) != 0) {
      error = io_error(root_, toolkit::os_error_text(errno));
      return Step::kError;
    }
    descend = S_ISDIR(target.st_mode);
  }
  entry = WalkEntry{path_, std::string_view(), 0, type, -1};
  pending_push_ = descend && (!options_.max_depth || *options_.max_depth > 0);
  return Step::kEntry;
}

// The shallowest frame is the last to be resumed, so its handle is the one least soon needed. The
// price is memory for all its remaining names, and its later entries carry dir_fd -1.
void Walker::close_oldest() {
  for (auto& frame : frames_) {
    if (frame->fd.valid()) {
      read_ahead(*frame);
      return;
    }
  }
}

void Walker::read_ahead(Frame& frame) {
  for (;;) {
    while (frame.pos < frame.end) {
      const auto* d = reinterpret_cast<const struct dirent64*>(frame.buffer.get() + frame.pos);
      frame.pos += d->d_reclen;
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      frame.ahead.push_back({std::string(name), d->d_type});
    }
    ssize_t n = list_some(frame.fd.get(), frame.buffer.get(), kListBufferSize);
    if (n <= 0) {
      if (n < 0) {
        // Kept in the frame, not returned, so that the names already read are yielded before the
        // failure.
        frame.error = toolkit::os_error_text(errno);
        frame.has_error = true;
      }
      break;
    }
    frame.pos = 0;
    frame.end = static_cast<size_t>(n);
  }
  frame.fd.reset();
  frame.buffer.reset();
  --open_count_;
}

void Walker::push_pending() {
  // Must come before parent_fd is taken: with max_open 1 the handle closed here is the parent's
  // own, and the open then goes by the whole path.
  if (open_count_ >= options_.max_open) close_oldest();
  auto frame = std::make_unique<Frame>();
  frame->path = path_;
  const int parent_fd = !frames_.empty() && frames_.back()->fd.valid() ? frames_.back()->fd.get() : -1;
  int fd = at_entry(parent_fd, path_.c_str() + name_offset_, path_, open_directory);
  // The frame is pushed even when the open fails; read_name then reports the error once, and the
  // call after that pops the frame.
  if (fd < 0) {
    frame->error = io_error(path_, toolkit::os_error_text(errno));
    frame->has_error = true;
  } else {
    frame->fd.reset(fd);
    frame->buffer = std::make_unique_for_overwrite<char[]>(kListBufferSize);
    ++open_count_;
    struct stat st;
    // Taken from the open handle, so the identity is that of the directory actually listed, even
    // if the path has since been changed.
    if (options_.follow_links && toolkit::sys::env().fstat(fd, &st) == 0) {
      frame->has_id = true;
      frame->dev = st.st_dev;
      frame->ino = st.st_ino;
    }
  }
  frames_.push_back(std::move(frame));
}

// Yields the next name from the buffer or, once the handle is closed, from `ahead`, then any
// stored error, then kDone. The name is a view into the frame, good only until its next read or
// its removal, so next() copies it into path_ at once.
Walker::Read Walker::read_name(Frame& frame, std::string_view& name, unsigned char& d_type,
                               std::string& error) {
  for (;;) {
    if (frame.fd.valid()) {
      if (frame.pos >= frame.end) {
        ssize_t n = list_some(frame.fd.get(), frame.buffer.get(), kListBufferSize);
        if (n <= 0) {
          // Saved first, as closing the handle may overwrite errno.
          int code = errno;
          frame.fd.reset();
          --open_count_;
          if (n == 0) return Read::kDone;
          error = toolkit::os_error_text(code);
          return Read::kError;
        }
        frame.pos = 0;
        frame.end = static_cast<size_t>(n);
      }
      const auto* d = reinterpret_cast<const struct dirent64*>(frame.buffer.get() + frame.pos);
      frame.pos += d->d_reclen;
      name = d->d_name;
      d_type = d->d_type;
    } else if (frame.ahead_pos < frame.ahead.size()) {
      const Frame::Listed& listed = frame.ahead[frame.ahead_pos++];
      name = listed.name;
      d_type = listed.d_type;
    } else if (frame.has_error) {
      frame.has_error = false;
      error = std::move(frame.error);
      return Read::kError;
    } else {
      return Read::kDone;
    }
    // Descending into "." or ".." would never end or would leave the tree.
    if (name != "." && name != "..") return Read::kName;
  }
}

Walker::Step Walker::next(WalkEntry& entry, std::string& error) {
  if (!started_) return start(entry, error);
  if (pending_push_) {
    pending_push_ = false;
    push_pending();
  }
  while (!frames_.empty()) {
    Frame& frame = *frames_.back();
    std::string_view name;
    unsigned char d_type = DT_UNKNOWN;
    Read read = read_name(frame, name, d_type, error);
    if (read == Read::kError) return Step::kError;
    if (read == Read::kDone) {
      if (frame.fd.valid()) --open_count_;
      frames_.pop_back();
      continue;
    }

    path_ = frame.path;
    // Root "src" and name "a.c" give "src/a.c" with name_offset_ 4; root "/" gives "/etc", not
    // "//etc".
    if (!path_.empty() && path_.back() != '/') path_ += '/';
    name_offset_ = path_.size();
    path_ += name;
    const int dir_fd = frame.fd.valid() ? frame.fd.get() : -1;
    const char* name_at = path_.c_str() + name_offset_;

    EntryType type;
    switch (d_type) {
      case DT_DIR: type = EntryType::kDirectory; break;
      case DT_REG: type = EntryType::kFile; break;
      case DT_LNK: type = EntryType::kSymlink; break;
      // Some file systems don't fill in d_type, so only then is a stat call spent on the entry.
      case DT_UNKNOWN: {
        struct stat st;
        if (stat_entry(dir_fd, name_at, path_, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          error = io_error(path_, toolkit::os_error_text(errno));
          return Step::kError;
        }
        type = type_of_mode(st.st_mode);
        break;
      }
      default: type = EntryType::kOther; break;
    }
    if (type == EntryType::kSymlink && options_.follow_links) {
      struct stat target;
      // A dangling link fails here and is reported as an error, not as a link.
      if (stat_entry(dir_fd, name_at, path_, &target, 0) != 0) {
        error = io_error(path_, toolkit::os_error_text(errno));
        return Step::kError;
      }
      type = type_of_mode(target.st_mode);
      if (type == EntryType::kDirectory) {
        // Only the frames on the stack are compared, so a directory reached by two links that are
        // not loops is walked twice.
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
          const Frame& ancestor = **it;
          if (ancestor.has_id && ancestor.dev == target.st_dev && ancestor.ino == target.st_ino) {
            error = "File system loop found: " + toolkit::utf8_lossy(path_) +
                    " points to an ancestor " + toolkit::utf8_lossy(ancestor.path);
            return Step::kError;
          }
        }
      }
    }

    // The root's frame alone makes its entries depth 1. With max_depth 1 these are yielded but not
    // descended, since 1 < 1 is false.
    const uint64_t depth = frames_.size();
    entry = WalkEntry{path_, std::string_view(path_).substr(name_offset_), depth, type, dir_fd};
    pending_push_ = type == EntryType::kDirectory &&
                    (!options_.max_depth || depth < *options_.max_depth);
    return Step::kEntry;
  }
  return Step::kEnd;
}

}  // namespace dirprobe
