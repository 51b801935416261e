#include "path_at.h"

#include <climits>
#include <cerrno>
#include <string>

namespace dirprobe {

namespace {

// A directory looked up from `dirfd`, for further lookups only.
toolkit::Result<toolkit::sys::Fd> open_lookup_handle(int dirfd, const std::string& piece) {
  for (;;) {
    int fd = toolkit::sys::env().openat(dirfd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) return toolkit::sys::Fd(fd);
    if (errno != EINTR) return toolkit::Error::from_errno(errno);
  }
}

}  // namespace

toolkit::Result<PathAt> PathAt::resolve(std::string_view path) {
  if (path.size() < PATH_MAX) return PathAt(AT_FDCWD, path.data());

  // The last name keeps its trailing "/", which asks for a directory.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return toolkit::Error::from_errno(ENAMETOOLONG);

  // The directories before it, in pieces the kernel takes whole, each
  // ending at a "/" and the later ones relative to the handle before.
  std::string_view rest = path.substr(0, slash + 1);
  toolkit::sys::Fd dir;
  while (!rest.empty()) {
    size_t cut = rest.size() < PATH_MAX ? rest.size() - 1 : rest.rfind('/', PATH_MAX - 2);
    if (cut == std::string_view::npos) return toolkit::Error::from_errno(ENAMETOOLONG);
    const std::string piece(rest.substr(0, cut + 1));
    auto next = open_lookup_handle(dir.valid() ? dir.get() : AT_FDCWD, piece);
    if (!next.ok()) return next.error();
    dir = std::move(*next);
    rest.remove_prefix(cut + 1);
    // A "/" at the start of a later piece would make it absolute.
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  }
  PathAt at(dir.get(), path.data() + slash + 1);
  at.held_ = std::move(dir);
  return at;
}

}  // namespace dirprobe
