#include "toolkit/pool_entry.h"

#include <fcntl.h>
#include <string.h>

#include <utility>

namespace toolkit {

namespace {

// path.rfind('/', pos), through memrchr: every open of a pooled file asks.
size_t last_slash(std::string_view path, size_t pos) {
  if (path.empty()) return std::string_view::npos;
  const size_t n = (pos < path.size() - 1 ? pos : path.size() - 1) + 1;
  const void* hit = ::memrchr(path.data(), '/', n);
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - path.data());
}

// End of `path` once trailing slashes and trailing "." components that are
// not the first component are dropped; never cuts into the root slash.
size_t trim_tail(std::string_view path, size_t end, size_t root_len) {
  for (;;) {
    while (end > root_len && path[end - 1] == '/') --end;
    size_t start = last_slash(path, end == 0 ? 0 : end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    if (end - start == 1 && path[start] == '.' && start > 0) {
      end = start;
      continue;
    }
    return end;
  }
}

}  // namespace

std::optional<std::string_view> parent_dir(std::string_view path) {
  size_t root_len = !path.empty() && path[0] == '/' ? 1 : 0;
  size_t end = trim_tail(path, path.size(), root_len);
  if (end <= root_len) return std::nullopt;  // empty path or the root alone
  size_t slash = last_slash(path, end - 1);
  if (slash == std::string_view::npos) return path.substr(0, 0);
  size_t parent_end = trim_tail(path, slash + 1, root_len);
  return path.substr(0, parent_end);
}

Result<sys::Fd> open_output_file(std::string_view path, bool mkdir, bool truncate_now, bool readable) {
  if (sys::has_nul(path)) return Error::nul_in_path();
  if (mkdir) {
    std::optional<std::string_view> parent = parent_dir(path);
    if (parent && !parent->empty()) {
      Status made = sys::create_dir_all(*parent);
      if (!made.ok()) return made.error();
    }
  }
  int flags = (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | (truncate_now ? O_TRUNC : O_APPEND);
  Result<int> fd = sys::open_path(path, flags, 0666);
  if (!fd.ok()) return fd.take_error();
  return sys::Fd(*fd);
}

PoolEntry::PoolEntry(sys::Fd file)
    : file_(std::move(file)), writer(file_.get()), last_used(sys::monotonic_now()),
      last_flush(sys::monotonic_now()) {}

PoolEntry::PoolEntry(PoolEntry&& other) noexcept
    : file_(std::move(other.file_)), writer(std::move(other.writer)), last_used(other.last_used),
      last_flush(other.last_flush), rows_since_flush(other.rows_since_flush) {}

PoolEntry::~PoolEntry() {
  // Without a valid descriptor there is nothing to flush to. A failure here is dropped, so a
  // caller that needs the result must flush beforehand.
  if (file_.valid()) (void)writer.flush();
}

Result<PoolEntry> PoolEntry::open(std::string_view path, const OpenOpts& opts, bool truncate_now) {
  return open_file(path, opts, truncate_now);
}

Result<PoolEntry> open_file(std::string_view path, const OpenOpts& opts, bool truncate_now) {
  Result<sys::Fd> file = open_output_file(path, opts.mkdir, truncate_now);
  if (!file.ok()) return file.take_error();
  return PoolEntry(std::move(file).value());
}

}  // namespace toolkit
