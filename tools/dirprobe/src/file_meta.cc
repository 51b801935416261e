/*
 * Fills a FileMeta from a statx call that is repeated while signals interrupt it; the whole-path
 * overload first resolves the path to a directory handle and a name, then uses the same call.
 */
#include "file_meta.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "path_at.h"
#include "toolkit/sys.h"

namespace dirprobe {

toolkit::Result<FileMeta> read_file_meta(int dirfd, const char* path) {
  struct statx stx;
  constexpr unsigned kMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  for (;;) {
    if (toolkit::sys::env().statx(dirfd, path, AT_STATX_SYNC_AS_STAT, kMask, &stx) == 0) break;
    if (errno != EINTR) return toolkit::Error::from_errno(errno);
  }
  FileMeta meta;
  meta.mode = stx.stx_mode;
  meta.size = stx.stx_size;
  meta.modified = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
  // The mask reports which fields were filled; without this bit, birth stays zero and has_birth
  // false.
  if (stx.stx_mask & STATX_BTIME) {
    meta.has_birth = true;
    meta.birth = {stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
  }
  return meta;
}

toolkit::Result<FileMeta> read_file_meta(const std::string& path) {
  if (toolkit::sys::has_nul(path)) return toolkit::Error::nul_in_path();
  auto at = PathAt::resolve(path);
  if (!at.ok()) return at.error();
  return read_file_meta(at->dirfd(), at->name());
}

double epoch_seconds(FileTime t) {
  // For example, {1, 500000000} gives 1.5, and {-1, 0} gives 0.
  if (t.sec < 0 || t.nsec >= 1000000000u) return 0.0;
  return static_cast<double>(t.sec) + static_cast<double>(t.nsec) / 1e9;
}

}  // namespace dirprobe
