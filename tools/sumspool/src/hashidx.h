// The hash index file kept beside an output file: a 22-byte header ("KWBX",
// version, algorithm, entry count, covered content size) followed by one
// little-endian 64-bit row hash per content row, in row order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "row_hash.h"
#include "toolkit/status.h"

namespace sumspool::hashidx {

inline constexpr uint64_t kHeaderSize = 22;
inline constexpr uint64_t kEntrySize = 8;

struct IndexHeader {
  uint64_t count = 0;  // entries the header vouches for
  uint64_t bytes = 0;  // content size those entries cover
  IndexAlgo algo = IndexAlgo::kXxh3;
};

// The header at offset 0; std::nullopt when it is short, unreadable or not
// a version-1 KWBX header. Only positioning errors are returned as errors.
toolkit::Result<std::optional<IndexHeader>> read_header(int fd);

// Writes the whole header at offset 0, leaving the position at 22.
toolkit::Status write_header(int fd, const IndexHeader& header);

// Rewrites `count` and `bytes` in place (offsets 6 to 21).
toolkit::Status write_counts(int fd, uint64_t count, uint64_t bytes);

// Whole entries after the header; a trailing partial entry is not counted.
toolkit::Result<uint64_t> whole_entries(int fd);

// Reads the first `n` entries, handing them over in file order, in chunks.
using EntrySink = std::function<void(const uint64_t* entries, size_t n)>;
toolkit::Status read_entries(int fd, uint64_t n, const EntrySink& sink);
// Every whole entry of the file.
toolkit::Result<std::vector<uint64_t>> read_entries(int fd);

// Writes entries at the present position, 8 little-endian bytes each.
toolkit::Status write_entries(int fd, const uint64_t* entries, size_t n);
toolkit::Status write_entry(int fd, uint64_t entry);

// Appends one entry at the end of the file. Stray bytes of an earlier append
// that stopped part-way are cut back to the last whole entry first, so that
// entries never straddle them.
toolkit::Status append_entry(int fd, uint64_t entry);

// How one content line becomes an entry during a rebuild.
using LineHash = std::function<uint64_t(std::string_view line)>;

// One entry per line of the content file (LF or CRLF line ends removed; a
// final line without LF is taken as it is), handed to `sink` in line order,
// in chunks; a failing sink stops the rebuild with its error. Returns the
// content file's size, taken when it was opened. A missing content file
// gives no entries and size 0; a line that is not UTF-8 fails the rebuild.
using RebuildSink = std::function<toolkit::Status(const uint64_t* entries, size_t n)>;
toolkit::Result<uint64_t> rebuild_entries(std::string_view content_path, const LineHash& hash,
                                          const RebuildSink& sink);

struct RebuiltEntries {
  std::vector<uint64_t> entries;
  uint64_t content_size = 0;
};
// The same, every entry in one list.
toolkit::Result<RebuiltEntries> rebuild_entries(std::string_view content_path, IndexAlgo algo);

}  // namespace sumspool::hashidx
