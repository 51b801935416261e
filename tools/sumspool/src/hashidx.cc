/*
 * Encodes and decodes the index through a descriptor its caller keeps open, and derives entries
 * afresh from the content file. The header functions and read_entries seek to fixed offsets first,
 * while write_entries and write_entry write wherever the descriptor stands, so a caller that mixes
 * them has to mind the position. Nothing is remembered between calls except that position. A
 * rebuild only reads the content and hands hashes to a sink; storing them and writing a matching
 * header is left to the caller.
 */
#include "hashidx.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "toolkit/line_reader.h"
#include "toolkit/sys.h"
#include "toolkit/utf8.h"

namespace sumspool::hashidx {

using toolkit::Error;
using toolkit::Result;
using toolkit::Status;
namespace sys = toolkit::sys;

namespace {

constexpr char kMagic[4] = {'K', 'W', 'B', 'X'};
constexpr uint8_t kVersion = 1;
constexpr uint64_t kCountOffset = 6;
// Entries move to and from the file this many at a time.
constexpr size_t kChunkEntries = 8192;
// Loading reads larger pieces: fewer calls, and still within the L2 cache.
constexpr size_t kReadChunkEntries = 32768;
constexpr size_t kReadBufferSize = 8192;

// Shifting makes the byte order independent of the host: 0x0102 is stored as 02 01 followed by six
// zero bytes.
void put_le64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Starts at the most significant byte, in[7], so each shift makes room for the next lower one.
uint64_t get_le64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

Result<uint64_t> file_size(int fd) {
  struct stat st;
  if (sys::env().fstat(fd, &st) != 0) return Error::from_errno(errno);
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

Result<std::optional<IndexHeader>> read_header(int fd) {
  auto pos = sys::seek(fd, 0, SEEK_SET);
  if (!pos.ok()) return pos.error();
  uint8_t raw[kHeaderSize];
  if (!sys::read_exact(fd, raw, sizeof raw).ok()) return std::optional<IndexHeader>();
  // The algorithm byte is checked before it is cast, so only 0 and 1 ever become an IndexAlgo.
  if (std::memcmp(raw, kMagic, sizeof kMagic) != 0 || raw[4] != kVersion || raw[5] > 1) {
    return std::optional<IndexHeader>();
  }
  IndexHeader header;
  header.algo = static_cast<IndexAlgo>(raw[5]);
  header.count = get_le64(raw + 6);
  header.bytes = get_le64(raw + 14);
  return std::optional<IndexHeader>(header);
}

Status write_header(int fd, const IndexHeader& header) {
  auto pos = sys::seek(fd, 0, SEEK_SET);
  if (!pos.ok()) return pos.error();
  uint8_t raw[kHeaderSize];
  std::memcpy(raw, kMagic, sizeof kMagic);
  raw[4] = kVersion;
  raw[5] = static_cast<uint8_t>(header.algo);
  put_le64(raw + 6, header.count);
  put_le64(raw + 14, header.bytes);
  return sys::write_all(fd, raw, sizeof raw);
}

// Leaves the position at 22, on the first entry. A write_entry straight afterwards would overwrite
// that entry, so seek to the end before appending.
Status write_counts(int fd, uint64_t count, uint64_t bytes) {
  auto pos = sys::seek(fd, kCountOffset, SEEK_SET);
  if (!pos.ok()) return pos.error();
  uint8_t raw[16];
  put_le64(raw, count);
  put_le64(raw + 8, bytes);
  return sys::write_all(fd, raw, sizeof raw);
}

Result<uint64_t> whole_entries(int fd) {
  auto size = file_size(fd);
  if (!size.ok()) return size.error();
  // The sizes are unsigned, so without this test a file shorter than its header would wrap round
  // to a huge count. With 41 bytes, 19 follow the header, giving 2 whole entries.
  if (*size < kHeaderSize) return uint64_t{0};
  return (*size - kHeaderSize) / kEntrySize;
}

// The chunk buffer is reused, so the sink must copy what it wants to keep. For n = 40000 it is
// called with 32768 and then 7232 entries; for n = 0 it is not called. If a later read fails,
// earlier chunks have already been delivered.
Status read_entries(int fd, uint64_t n, const EntrySink& sink) {
  auto pos = sys::seek(fd, kHeaderSize, SEEK_SET);
  if (!pos.ok()) return pos.error();
  // Read straight into the entries' buffer; their bytes are already the
  // host's on a little-endian machine. A small index (a pooled file opened
  // again and again) needs no buffer from the heap.
  constexpr size_t kSmall = 512;
  uint64_t small[kSmall];
  std::vector<uint64_t> large;
  uint64_t* chunk = small;
  if (n > kSmall) {
    large.resize(static_cast<size_t>(n < kReadChunkEntries ? n : kReadChunkEntries));
    chunk = large.data();
  }
  while (n > 0) {
    size_t take = n < kReadChunkEntries ? static_cast<size_t>(n) : kReadChunkEntries;
    Status read = sys::read_exact(fd, chunk, take * kEntrySize);
    if (!read.ok()) return read;
    // Converting in place works because get_le64 has read all eight bytes before the result is
    // stored over them.
    if constexpr (std::endian::native != std::endian::little) {
      for (size_t i = 0; i < take; ++i) chunk[i] = get_le64(reinterpret_cast<const uint8_t*>(&chunk[i]));
    }
    sink(chunk, take);
    n -= take;
  }
  return Status::Ok();
}

Result<std::vector<uint64_t>> read_entries(int fd) {
  auto n = whole_entries(fd);
  if (!n.ok()) return n.error();
  std::vector<uint64_t> entries;
  entries.reserve(*n);
  Status read = read_entries(fd, *n, [&](const uint64_t* chunk, size_t count) {
    entries.insert(entries.end(), chunk, chunk + count);
  });
  if (!read.ok()) return read.error();
  return entries;
}

// Each chunk is encoded into one buffer and written with one call, so 20000 entries take three
// writes: 8192, 8192 and 3616. A failure can leave earlier chunks in the file.
Status write_entries(int fd, const uint64_t* entries, size_t n) {
  std::vector<uint8_t> raw(kChunkEntries * kEntrySize);
  while (n > 0) {
    size_t take = n < kChunkEntries ? n : kChunkEntries;
    for (size_t i = 0; i < take; ++i) put_le64(raw.data() + i * kEntrySize, entries[i]);
    Status written = sys::write_all(fd, raw.data(), take * kEntrySize);
    if (!written.ok()) return written;
    entries += take;
    n -= take;
  }
  return Status::Ok();
}

Status write_entry(int fd, uint64_t entry) {
  uint8_t raw[kEntrySize];
  put_le64(raw, entry);
  return sys::write_all(fd, raw, sizeof raw);
}

Status append_entry(int fd, uint64_t entry) {
  auto end = sys::seek(fd, 0, SEEK_END);
  if (!end.ok()) return end.error();
  // At an end of 41, (41 - 22) % 8 = 3 stray bytes, so the file is cut to 38. The seek is needed
  // because ftruncate does not move the position, and writing at 41 would leave a gap.
  if (*end > kHeaderSize && (*end - kHeaderSize) % kEntrySize != 0) {
    uint64_t whole = *end - (*end - kHeaderSize) % kEntrySize;
    if (sys::env().ftruncate(fd, static_cast<off_t>(whole)) != 0) return Error::from_errno(errno);
    auto pos = sys::seek(fd, static_cast<int64_t>(whole), SEEK_SET);
    if (!pos.ok()) return pos.error();
  }
  return write_entry(fd, entry);
}

Result<uint64_t> rebuild_entries(std::string_view content_path, const LineHash& hash, const RebuildSink& sink) {
  struct stat st;
  // c_str() would end at an embedded NUL and name a different file, so such a path is rejected
  // before the lookup.
  if (sys::has_nul(content_path) ||
      sys::env().fstatat(AT_FDCWD, std::string(content_path).c_str(), &st, 0) != 0) {
    return uint64_t{0};
  }
  auto opened = sys::open_path(content_path, O_RDONLY | O_CLOEXEC);
  if (!opened.ok()) return opened.error();
  sys::Fd fd(*opened);
  auto size = file_size(fd.get());
  if (!size.ok()) return size.error();

  toolkit::LineReader reader(fd.get(), kReadBufferSize);
  std::vector<uint64_t> chunk;
  chunk.reserve(kChunkEntries);
  std::string_view line;
  Error error;
  for (;;) {
    auto outcome = reader.next(line, error);
    if (outcome == toolkit::LineReader::Outcome::kEof) break;
    if (outcome == toolkit::LineReader::Outcome::kError) return error;
    // Stripped before hashing, so a row gives the same entry whether its line ends in LF or CRLF.
    line = toolkit::strip_line_end(line);
    if (!toolkit::is_valid_utf8(line)) return Error("stream did not contain valid UTF-8");
    chunk.push_back(hash(line));
    if (chunk.size() == kChunkEntries) {
      Status taken = sink(chunk.data(), chunk.size());
      if (!taken.ok()) return taken.error();
      chunk.clear();
    }
  }
  // Hands over the last, partly filled chunk. Empty content leaves nothing here, so the sink is
  // never called.
  if (!chunk.empty()) {
    Status taken = sink(chunk.data(), chunk.size());
    if (!taken.ok()) return taken.error();
  }
  return *size;
}

// Collects the chunks in memory, and since the result is returned only on success, a failed
// rebuild yields no partial list.
Result<RebuiltEntries> rebuild_entries(std::string_view content_path, IndexAlgo algo) {
  RebuiltEntries result;
  auto size = rebuild_entries(
      content_path, [algo](std::string_view line) { return hash64(algo, line); },
      [&](const uint64_t* entries, size_t n) {
        result.entries.insert(result.entries.end(), entries, entries + n);
        return Status::Ok();
      });
  if (!size.ok()) return size.error();
  result.content_size = *size;
  return result;
}

}  // namespace sumspool::hashidx
