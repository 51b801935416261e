// The metadata a scan record needs, read with statx following symbolic
// links: type, length, modification time and the birth time where the
// file system keeps one; and the one way such times become seconds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "toolkit/status.h"

namespace dirprobe {

struct FileTime {
  int64_t sec = 0;
  uint32_t nsec = 0;
};

struct FileMeta {
  mode_t mode = 0;
  uint64_t size = 0;
  bool has_birth = false;
  FileTime birth;
  FileTime modified;
};

// `path` is taken relative to `dirfd` (AT_FDCWD for the working directory).
toolkit::Result<FileMeta> read_file_meta(int dirfd, const char* path);
// The same for a whole path of any length that may hold a NUL byte.
toolkit::Result<FileMeta> read_file_meta(const std::string& path);

// Seconds since the epoch: whole seconds plus nanoseconds / 1e9, or 0 for
// a time before the epoch or with a nanosecond part of a second or more.
double epoch_seconds(FileTime t);

}  // namespace dirprobe
