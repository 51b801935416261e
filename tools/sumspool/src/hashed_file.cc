#include "hashed_file.h"

#include <cerrno>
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

struct Loaded {
  HashSet hashes;
  uint64_t entry_count = 0;
  uint64_t content_bytes = 0;
  bool ends_mid_line = false;
};

// Reads the index's entries when it is in step with `content_size`;
// std::nullopt when it has to be rebuilt.
Result<std::optional<Loaded>> load_if_in_step(int index, IndexAlgo algo, uint64_t content_size) {
  auto header = hashidx::read_header(index);
  if (!header.ok()) return header.error();
  if (!header->has_value()) return std::optional<Loaded>();
  const hashidx::IndexHeader& h = **header;
  if (h.algo != algo || h.bytes != content_size) return std::optional<Loaded>();
  auto on_disk = hashidx::whole_entries(index);
  if (!on_disk.ok()) return on_disk.error();
  if (*on_disk != h.count) return std::optional<Loaded>();
  Loaded loaded;
  HashSetBuilder builder(h.count);
  Status read = hashidx::read_entries(index, h.count,
                                      [&](const uint64_t* entries, size_t n) { builder.add(entries, n); });
  if (!read.ok()) return read.error();
  loaded.hashes = builder.finish();
  loaded.entry_count = h.count;
  loaded.content_bytes = content_size;
  return std::optional<Loaded>(std::move(loaded));
}

Loaded from_rebuilt(const hashidx::RebuiltEntries& rebuilt) {
  Loaded loaded;
  loaded.hashes.insert_all(rebuilt.entries.data(), rebuilt.entries.size());
  loaded.entry_count = rebuilt.entries.size();
  loaded.content_bytes = rebuilt.content_size;
  loaded.ends_mid_line = rebuilt.ends_mid_line;
  return loaded;
}

// Writes rebuilt entries as a fresh index file, forced to disk.
Status write_fresh_index(const std::string& index_path, const hashidx::RebuiltEntries& rebuilt,
                         IndexAlgo algo, sys::Fd& index) {
  auto opened = sys::open_path(index_path, O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (!opened.ok()) return opened.error();
  index = sys::Fd(*opened);
  if (sys::env().ftruncate(index.get(), 0) != 0) return Error::from_errno(errno);
  const std::vector<uint64_t>& entries = rebuilt.entries;
  Status written =
      hashidx::write_header(index.get(), hashidx::IndexHeader{entries.size(), rebuilt.content_size, algo});
  if (written.ok()) written = hashidx::write_entries(index.get(), entries.data(), entries.size());
  if (written.ok()) written = sys::fsync_fd(index.get());
  return written;
}

}  // namespace

Result<HashedFile> HashedFile::open(std::string_view path, const HashedFileOptions& options,
                                    bool truncate) {
  auto opened = toolkit::open_output_file(path, options.mkdir, truncate);
  if (!opened.ok()) return opened.error();
  sys::Fd content = std::move(opened).value();
  auto content_size = size_of(content.get());
  if (!content_size.ok()) return content_size.error();

  sys::Fd index;
  std::optional<Loaded> loaded;
  std::string index_path = std::string(path) + ".hashidx";
  if (options.sidecar && path_exists(index_path)) {
    auto existing = sys::open_path(index_path, O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (!existing.ok()) return existing.error();
    index = sys::Fd(*existing);
    auto accepted = load_if_in_step(index.get(), options.algo, *content_size);
    if (!accepted.ok()) return accepted.error();
    loaded = std::move(accepted).value();
    if (!loaded) index.reset();
  }
  if (!loaded) {
    auto rebuilt = hashidx::rebuild_entries(path, line_hash(options));
    if (!rebuilt.ok()) return rebuilt.error();
    if (options.sidecar) {
      Status written = write_fresh_index(index_path, *rebuilt, options.algo, index);
      if (!written.ok()) return written.error();
    }
    loaded = from_rebuilt(*rebuilt);
  }

  HashedFile file(std::move(content), std::move(index));
  file.hashes_ = std::move(loaded->hashes);
  file.entry_count_ = loaded->entry_count;
  file.content_bytes_ = loaded->content_bytes;
  file.needs_line_end_ = loaded->ends_mid_line;
  file.last_used = sys::monotonic_now();
  file.last_flush = sys::monotonic_now();
  return file;
}

HashedFile::~HashedFile() {
  if (content_.valid()) (void)writer_.flush();
}

Status HashedFile::write_line(std::string_view line) {
  if (needs_line_end_) {
    // One piece, so the separating LF and the row reach the file together.
    std::string separated;
    separated.reserve(line.size() + 1);
    separated += '\n';
    separated += line;
    Status written = writer_.write(separated);
    if (!written.ok()) return written;
    needs_line_end_ = false;
    content_bytes_ += separated.size();
    return Status::Ok();
  }
  Status written = writer_.write(line);
  if (!written.ok()) return written;
  content_bytes_ += line.size();
  return Status::Ok();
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
  index_at_end_ = false;  // the counts are rewritten near the start
  Status counted = hashidx::write_counts(index_.get(), entry_count_, content_bytes_);
  if (!counted.ok()) return counted;
  return sys::fsync_fd(index_.get());
}

}  // namespace sumspool
