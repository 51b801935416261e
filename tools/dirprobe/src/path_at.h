// A path in the form the *at() system calls take: a directory handle and a
// name relative to it. A path the kernel takes whole is used as it stands;
// a longer one (PATH_MAX bytes or more) is looked up a piece at a time
// from handles, each piece a lookup of its own, so that symbolic links,
// ".." and the trailing "/" resolve as in a single call.
#pragma once

#include <fcntl.h>

#include <string_view>

#include "toolkit/status.h"
#include "toolkit/sys.h"

namespace dirprobe {

class PathAt {
 public:
  // `name` relative to a handle the caller keeps open.
  static PathAt relative(int dirfd, const char* name) { return PathAt(dirfd, name); }
  // `path.data()` must be NUL-terminated at `path.size()` and hold no NUL
  // before; the result points into it. Fails with the OS error of looking
  // up the directory that holds the last name.
  static toolkit::Result<PathAt> resolve(std::string_view path);

  int dirfd() const { return dirfd_; }
  const char* name() const { return name_; }

 private:
  PathAt(int dirfd, const char* name) : dirfd_(dirfd), name_(name) {}
  toolkit::sys::Fd held_;  // the handle dirfd_ names, when this owns it
  int dirfd_;
  const char* name_;
};

}  // namespace dirprobe
