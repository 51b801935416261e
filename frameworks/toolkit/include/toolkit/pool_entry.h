// The buffered output file the writer tools pool (PoolEntry, opened by
// open_file), and the open steps every pooled output file shares: finding
// and creating the parent directory, then opening for append or truncation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "toolkit/status.h"
#include "toolkit/sys.h"
#include "toolkit/writer.h"

namespace toolkit {

// The parent directory of `path`, read as slash-separated components
// (repeated slashes count as one, a trailing slash is ignored, a "." that is
// not the first component is skipped): the path up to its last component.
// Empty for a one-component path; none for the empty path and for "/".
std::optional<std::string_view> parent_dir(std::string_view path);

// Opens `path` write-only, close-on-exec, created with mode 0666 less the
// umask: truncated when `truncate_now`, else in append mode. With `mkdir`,
// the missing parent directories are created first (0777 less the umask);
// they stay when the open then fails. A path holding a NUL byte fails
// before any system call. With `readable` the file is opened for reading
// too (writes still go to its end), for a writer that looks at how the
// file ends.
Result<sys::Fd> open_output_file(std::string_view path, bool mkdir, bool truncate_now, bool readable = false);

// What spool hands the pool when it asks for a file.
struct OpenOpts {
  bool mkdir = true;      // create missing parent directories
  bool truncate = false;  // empty the file on its first open in the process
};

// spool's pooled file: the file behind an 8192-byte write buffer, with its
// last-use and last-flush times and its rows since the last flush.
class PoolEntry {
 public:
  using Options = OpenOpts;
  static bool truncate_requested(const OpenOpts& opts) { return opts.truncate; }
  static Result<PoolEntry> open(std::string_view path, const OpenOpts& opts, bool truncate_now);

  // Takes ownership of `file`; both times are read from the clock now.
  explicit PoolEntry(sys::Fd file);
  PoolEntry(PoolEntry&& other) noexcept;
  PoolEntry& operator=(PoolEntry&&) = delete;
  // Writes out what is still buffered (failures ignored) and closes the file.
  ~PoolEntry();

  // Hands the buffered bytes to the file, without a sync to disk.
  Status flush_before_close() { return writer.flush(); }

 private:
  sys::Fd file_;  // declared first: closed after the writer's last flush

 public:
  FdWriter writer;
  sys::MonoTime last_used;
  sys::MonoTime last_flush;
  uint64_t rows_since_flush = 0;
};

// spool's open: open_output_file, then an empty buffer and fresh times.
Result<PoolEntry> open_file(std::string_view path, const OpenOpts& opts, bool truncate_now);

}  // namespace toolkit
