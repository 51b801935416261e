#include "hashed_file.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hash_set_builder.h"
#include "hashidx.h"
#include "toolkit/json.h"
#include "toolkit/pool_entry.h"

namespace sumspool {

using toolkit::Error;
using toolkit::Result;
using toolkit::Status;
namespace sys = toolkit::sys;

namespace {

constexpr mode_t kFileMode = 0666;

hashidx::LineHash line_hash(const HashedFileOptions& options) {
  IndexAlgo algo = options.algo;
  if (!options.rebuild_field) {
    return [algo](std::string_view line) { return hash64(algo, line); };
  }
  return [algo, field = *options.rebuild_field](std::string_view line) {
    auto parsed = toolkit::parse_json(line);
    if (parsed.ok()) {
      if (const toolkit::Value* value = parsed->get(field)) {
        std::string scratch;
        return hash64(algo, field_hash_input(*value, scratch));
      }
    }
    return hash64(algo, line);
  };
}

Result<uint64_t> size_of(int fd) {
  struct stat st;
  if (sys::env().fstat(fd, &st) != 0) return Error::from_errno(errno);
  return static_cast<uint64_t>(st.st_size);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return sys::env().fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0;
}

// The bytes after the content's last LF, read backwards from its end.
Result<std::string> last_line(int fd, uint64_t size) {
  constexpr uint64_t kPiece = 8192;
  std::vector<std::string> pieces;  // from the end backwards
  for (uint64_t end = size; end > 0;) {
    uint64_t take = end < kPiece ? end : kPiece;
    std::string piece(static_cast<size_t>(take), '\0');
    Status read = sys::read_exact_at(fd, piece.data(), piece.size(), end - take);
    if (!read.ok()) return read.error();
    size_t lf = piece.rfind('\n');
    if (lf != std::string::npos) {
      pieces.push_back(piece.substr(lf + 1));
      break;
    }
    pieces.push_back(std::move(piece));
    end -= take;
  }
  std::string line;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) line += *it;
  return line;
}

// How the content ends, as the open finds it.
struct ContentEnd {
  bool mid_line = false;  // the last line has no LF
  // Set when that line ends in CR and an LF after it changes its entry.
  std::optional<uint64_t> as_is;
  std::optional<uint64_t> terminated;
};

// One read of the last byte; the last line too when that byte is a CR.
Result<ContentEnd> read_content_end(int fd, uint64_t size, const hashidx::LineHash& hash) {
  ContentEnd end;
  if (size == 0) return end;
  char last = 0;
  Status read = sys::read_exact_at(fd, &last, 1, size - 1);
  if (!read.ok()) return read.error();
  end.mid_line = last != '\n';
  if (last != '\r') return end;
  auto line = last_line(fd, size);
  if (!line.ok()) return line.error();
  std::string_view text = *line;
  uint64_t as_is = hash(text);
  text.remove_suffix(1);  // as a rebuild reads the line once an LF follows
  uint64_t terminated = hash(text);
  if (as_is != terminated) {
    end.as_is = as_is;
    end.terminated = terminated;
  }
  return end;
}

// Builds the set from entries as they arrive, noting on the way how often
// one entry of interest occurs and which entry comes last.
class EntryLoader {
 public:
  EntryLoader(uint64_t expected, std::optional<uint64_t> watched)
      : builder_(static_cast<size_t>(expected)), watched_(watched) {}

  void add(const uint64_t* entries, size_t n) {
    if (n == 0) return;
    builder_.add(entries, n);
    if (watched_) {
      for (size_t i = 0; i < n; ++i) matches_ += entries[i] == *watched_;
    }
    last_ = entries[n - 1];
    count_ += n;
  }

  HashSet finish() { return builder_.finish(); }
  uint64_t count() const { return count_; }
  uint64_t matches() const { return matches_; }
  std::optional<uint64_t> last() const { return count_ == 0 ? std::nullopt : std::optional<uint64_t>(last_); }

 private:
  HashSetBuilder builder_;
  std::optional<uint64_t> watched_;
  uint64_t matches_ = 0;
  uint64_t last_ = 0;
  uint64_t count_ = 0;
};

// The open index's header when the index is in step with `content_size`;
// std::nullopt when it has to be rebuilt.
Result<std::optional<hashidx::IndexHeader>> header_in_step(int index, IndexAlgo algo, uint64_t content_size) {
  using Header = std::optional<hashidx::IndexHeader>;
  auto header = hashidx::read_header(index);
  if (!header.ok()) return header.error();
  if (!header->has_value()) return Header();
  const hashidx::IndexHeader& h = **header;
  if (h.algo != algo || h.bytes != content_size) return Header();
  auto on_disk = hashidx::whole_entries(index);
  if (!on_disk.ok()) return on_disk.error();
  if (*on_disk != h.count) return Header();
  return Header(h);
}

// Rebuilds the index from the content into a fresh file. Entries are
// written as the content is read, so no list of them is held; the header
// stays zero (invalid) until every entry is there, and the file is forced
// to disk last.
Result<hashidx::IndexHeader> write_fresh_index(std::string_view path, const std::string& index_path,
                                               const HashedFileOptions& options, sys::Fd& index) {
  auto opened = sys::open_path(index_path, O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (!opened.ok()) return opened.error();
  index = sys::Fd(*opened);
  if (sys::env().ftruncate(index.get(), 0) != 0) return Error::from_errno(errno);
  auto at_entries = sys::seek(index.get(), static_cast<int64_t>(hashidx::kHeaderSize), SEEK_SET);
  if (!at_entries.ok()) return at_entries.error();
  uint64_t count = 0;
  auto size = hashidx::rebuild_entries(path, line_hash(options), [&](const uint64_t* entries, size_t n) {
    count += n;
    return hashidx::write_entries(index.get(), entries, n);
  });
  if (!size.ok()) return size.error();
  hashidx::IndexHeader header{count, *size, options.algo};
  Status written = hashidx::write_header(index.get(), header);
  if (written.ok()) written = sys::fsync_fd(index.get());
  if (!written.ok()) return written.error();
  return header;
}

}  // namespace

Result<HashedFile> HashedFile::open(std::string_view path, const HashedFileOptions& options,
                                    bool truncate) {
  auto opened = toolkit::open_output_file(path, options.mkdir, truncate, /*readable=*/true);
  if (!opened.ok()) return opened.error();
  sys::Fd content = std::move(opened).value();
  auto content_size = size_of(content.get());
  if (!content_size.ok()) return content_size.error();
  auto end = read_content_end(content.get(), *content_size, line_hash(options));
  if (!end.ok()) return end.error();

  // The index: accepted when in step, else rebuilt; none without the sidecar.
  sys::Fd index;
  std::optional<hashidx::IndexHeader> header;
  std::string index_path = std::string(path) + ".hashidx";
  if (options.sidecar && path_exists(index_path)) {
    auto existing = sys::open_path(index_path, O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (!existing.ok()) return existing.error();
    index = sys::Fd(*existing);
    auto in_step = header_in_step(index.get(), options.algo, *content_size);
    if (!in_step.ok()) return in_step.error();
    header = *in_step;
    if (!header) index.reset();
  }
  if (options.sidecar && !header) {
    auto fresh = write_fresh_index(path, index_path, options, index);
    if (!fresh.ok()) return fresh.error();
    header = *fresh;
  }

  // The set, from the index's entries, or from the content's lines.
  EntryLoader loader(header ? header->count : 0, end->as_is);
  uint64_t content_bytes = 0;
  if (header) {
    Status read = hashidx::read_entries(index.get(), header->count,
                                        [&](const uint64_t* entries, size_t n) { loader.add(entries, n); });
    if (!read.ok()) return read.error();
    content_bytes = header->bytes;
  } else {
    auto size = hashidx::rebuild_entries(path, line_hash(options), [&](const uint64_t* entries, size_t n) {
      loader.add(entries, n);
      return Status::Ok();
    });
    if (!size.ok()) return size.error();
    content_bytes = *size;
  }

  HashedFile file(std::move(content), std::move(index));
  file.entry_count_ = loader.count();
  file.content_bytes_ = content_bytes;
  file.needs_line_end_ = end->mid_line;
  // The fragment's entry is the last one, as a rebuild makes it.
  if (end->as_is && loader.last() == end->as_is) {
    file.cr_fragment_ = CrFragment{*end->as_is, *end->terminated, loader.count() - 1, loader.matches() > 1};
  }
  file.hashes_ = loader.finish();
  file.last_used = sys::monotonic_now();
  file.last_flush = sys::monotonic_now();
  return file;
}

HashedFile::~HashedFile() {
  if (content_.valid()) (void)writer_.flush();
}

Status HashedFile::write_piece(std::string_view body, std::string_view end) {
  // One piece, so the separating LF and the row reach the file together.
  const std::string_view separator = needs_line_end_ ? "\n" : "";
  Status written = writer_.write_joined(separator, body, end);
  if (!written.ok()) {
    recheck_line_end();
    return written;
  }
  if (needs_line_end_) {
    needs_line_end_ = false;
    terminate_fragment();
  }
  content_bytes_ += separator.size() + body.size() + end.size();
  return Status::Ok();
}

void HashedFile::terminate_fragment() {
  if (!cr_fragment_) return;
  hashes_.insert(cr_fragment_->terminated);
  if (!cr_fragment_->shared) hashes_.erase(cr_fragment_->as_is);
  if (index_.valid()) entry_rewrite_ = EntryRewrite{cr_fragment_->position, cr_fragment_->terminated};
  cr_fragment_.reset();
}

// Only a row written past the buffer (one too large for it) can have
// reached the file in part; a failed flush keeps what it did not write.
// When the end cannot be read, the next row starts a line of its own: an
// empty line loses nothing, a row glued to a fragment would.
void HashedFile::recheck_line_end() {
  if (writer_.buffered() != 0) return;
  auto size = size_of(content_.get());
  if (!size.ok()) {
    needs_line_end_ = true;
    return;
  }
  if (*size == 0) return;
  char last = 0;
  Status read = sys::read_exact_at(content_.get(), &last, 1, *size - 1);
  needs_line_end_ = !read.ok() || last != '\n';
}

Status HashedFile::record(uint64_t hash) {
  if (index_.valid()) {
    Status appended = index_at_end_ ? hashidx::write_entry(index_.get(), hash)
                                    : hashidx::append_entry(index_.get(), hash);
    index_at_end_ = appended.ok();
    if (!appended.ok()) return appended;
  }
  hashes_.insert(hash);
  ++entry_count_;
  return Status::Ok();
}

Status HashedFile::flush_and_sync() {
  Status flushed = writer_.flush();
  if (!flushed.ok() || !index_.valid()) return flushed;
  index_at_end_ = false;  // the writes below move the position
  if (entry_rewrite_) {
    auto at = sys::seek(index_.get(),
                        static_cast<int64_t>(hashidx::kHeaderSize + hashidx::kEntrySize * entry_rewrite_->position),
                        SEEK_SET);
    if (!at.ok()) return at.error();
    Status rewritten = hashidx::write_entry(index_.get(), entry_rewrite_->entry);
    if (!rewritten.ok()) return rewritten;
    entry_rewrite_.reset();
  }
  Status counted = hashidx::write_counts(index_.get(), entry_count_, content_bytes_);
  if (!counted.ok()) return counted;
  return sys::fsync_fd(index_.get());
}

}  // namespace sumspool
