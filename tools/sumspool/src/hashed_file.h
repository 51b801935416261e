// HashedFile: one pooled output file of sumspool. The content file behind an
// 8 KiB write buffer, the set of the hashes of the rows it holds, the counters
// of the shutdown statistics and, with the sidecar on, its open hash index.
// Opening accepts an index that is in step with the content or rebuilds it,
// and reads the content's last byte: a content that ends mid-line gets an LF
// before the next row, whichever open writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hash_set.h"
#include "row_hash.h"
#include "toolkit/status.h"
#include "toolkit/sys.h"
#include "toolkit/writer.h"

namespace sumspool {

struct HashedFileOptions {
  bool mkdir = true;
  bool truncate = false;  // empty the file on its first open in the process
  bool sidecar = true;
  IndexAlgo algo = IndexAlgo::kXxh3;
  // With `hash_field` set and NDJSON content: a rebuild hashes that field of
  // every line that is an object holding it, as new rows are hashed.
  std::optional<std::string> rebuild_field = std::nullopt;
};

// A handle for toolkit::Pool.
class HashedFile {
 public:
  using Options = HashedFileOptions;
  static bool truncate_requested(const Options& options) { return options.truncate; }
  static toolkit::Result<HashedFile> open(std::string_view path, const HashedFileOptions& options,
                                          bool truncate);

  HashedFile(HashedFile&&) noexcept = default;
  // Assigning over an open file would drop its buffered rows.
  HashedFile& operator=(HashedFile&&) = delete;
  // Writes out what is still buffered (errors ignored); no counts are written.
  ~HashedFile();

  bool holds(uint64_t hash) const { return hashes_.contains(hash); }

  // Appends one rendered row, its "\n" included, to the write buffer; when
  // the content ends in a line without LF, an LF goes first.
  toolkit::Status write_line(std::string_view line) { return write_piece(line, {}); }
  // The same for the row's text without its "\n".
  toolkit::Status write_row(std::string_view text) { return write_piece(text, "\n"); }
  // Appends the hash of a row just written to the index file (when there is
  // one), then to the set. On failure nothing is recorded.
  toolkit::Status record(uint64_t hash);

  // Content buffer out, index counts (and an entry changed since) rewritten,
  // index forced to disk.
  void flush() { (void)flush_and_sync(); }
  toolkit::Status flush_and_sync();
  toolkit::Status flush_before_close() { return flush_and_sync(); }

  uint64_t entry_count() const { return entry_count_; }
  uint64_t content_bytes() const { return content_bytes_; }
  bool has_index() const { return index_.valid(); }

  toolkit::sys::MonoTime last_used;
  toolkit::sys::MonoTime last_flush;
  uint64_t rows_since_flush = 0;
  uint64_t rows_written = 0;
  uint64_t duplicates_skipped = 0;

 private:
  // The content's last line had no LF at open and ends in CR. A rebuild
  // reads that CR as part of the line while no LF follows, and strips it
  // once one does; the line's entry changes with it.
  struct CrFragment {
    uint64_t as_is;       // its entry while it has no LF
    uint64_t terminated;  // its entry once it has one
    uint64_t position;    // its place among the index's entries
    bool shared;          // another line has the entry `as_is` too
  };
  struct EntryRewrite {
    uint64_t position;
    uint64_t entry;
  };

  HashedFile(toolkit::sys::Fd content, toolkit::sys::Fd index)
      : content_(std::move(content)), index_(std::move(index)), writer_(content_.get()) {}

  // Appends `body` and `end` as one line (after the separating LF when one
  // is due), as one piece of the write buffer.
  toolkit::Status write_piece(std::string_view body, std::string_view end);
  // The row just written ended the fragment's line: the set and, at the next
  // flush, the index take the entry a rebuild now reads.
  void terminate_fragment();
  // After a failed write: whether bytes of it reached the content file and
  // left it ending mid-line.
  void recheck_line_end();

  toolkit::sys::Fd content_;  // open for reading too: open and a failed write look at its end
  toolkit::sys::Fd index_;    // invalid when the sidecar is off
  toolkit::FdWriter writer_;
  HashSet hashes_;
  uint64_t entry_count_ = 0;
  uint64_t content_bytes_ = 0;
  // The content ends in a line without LF: the next row starts a line first.
  bool needs_line_end_ = false;
  std::optional<CrFragment> cr_fragment_;
  std::optional<EntryRewrite> entry_rewrite_;  // written at the next flush
  // The index file's position is known to be its end, just after the last
  // whole entry, so an append needs no positioning first.
  bool index_at_end_ = false;
};

}  // namespace sumspool
