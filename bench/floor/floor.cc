// The floor under a tool's speed: the write calls that the tool's output
// contract demands for what the tool wrote on one input, and nothing else
// (no reading, parsing, hashing or rendering). Every line on standard output
// and standard error is its own write call (each is flushed at once); output
// files are written in whole 8 KiB buffers; sumspool's index takes one 8-byte
// append per written row and, per flush, a rewrite of its counts and an fsync.
//
//   bench_floor plan OUT ERR PLAN
//     Reads a tool's captured standard output and standard error and writes
//     PLAN, one 32-bit word per line in the order the tool wrote them: each
//     trace record on standard error is followed by its envelope on standard
//     output, every other record stands alone. A word holds the line's length
//     (bits 0-29), whether the line is an input record, which starts an item
//     (bit 30), and whether it goes to standard output (bit 31). Prints the
//     counts as one JSON object.
//   bench_floor lines PLAN
//     One write call per planned line, of its length, to fd 1 or fd 2.
//   bench_floor files PLAN DIR CONTENT [INDEX FLUSH_EVERY FLUSH_INTERVAL_MS]
//     lines, plus output files DIR/fK: CONTENT is the comma-separated byte
//     count of each file, written in 8 KiB calls. INDEX, when given, is the
//     number of entries of each file's index DIR/fK.hashidx: its creation
//     with a 22-byte header and an fsync, one 8-byte pwrite per entry, and
//     the flush rule applied after each entry as the tool applies it after
//     each written row (FLUSH_EVERY entries, or FLUSH_INTERVAL_MS since the
//     file's last flush, by the monotonic clock), each flush a 16-byte
//     rewrite of the counts and an fsync; one more at the end. The file work
//     is spread evenly over the items, in file order round robin, each share
//     right after the item's input record.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kToStdout = 1u << 31;
constexpr uint32_t kItemStart = 1u << 30;
constexpr uint32_t kLengthMask = kItemStart - 1;
constexpr size_t kFileBuffer = 8192;
constexpr size_t kIndexHeader = 22;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_floor: %s\n", message.c_str());
  std::exit(2);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of `text`, each with its line feed.
std::vector<std::string_view> split_lines(const std::string& text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.emplace_back(text.data() + start, end - start);
    start = end;
  }
  return lines;
}

uint32_t word(std::string_view line, bool to_stdout, bool item_start) {
  if (line.size() > kLengthMask) die("line too long");
  return static_cast<uint32_t>(line.size()) | (to_stdout ? kToStdout : 0) | (item_start ? kItemStart : 0);
}

int plan_main(const std::string& out_path, const std::string& err_path, const std::string& plan_path) {
  const std::string out_text = read_all(out_path), err_text = read_all(err_path);
  const std::vector<std::string_view> out = split_lines(out_text), err = split_lines(err_text);
  std::vector<uint32_t> plan;
  plan.reserve(out.size() + err.size());
  size_t next_out = 0, items = 0, unpaired_traces = 0;
  for (std::string_view line : err) {
    const bool input = line.starts_with("{\"type\":\"input\"");
    items += input;
    plan.push_back(word(line, false, input));
    if (!line.starts_with("{\"type\":\"trace\"")) continue;
    if (next_out < out.size()) {
      plan.push_back(word(out[next_out++], true, false));
    } else {
      ++unpaired_traces;
    }
  }
  const size_t unpaired_envelopes = out.size() - next_out;
  for (; next_out < out.size(); ++next_out) plan.push_back(word(out[next_out], true, false));
  std::ofstream file(plan_path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(plan.data()), static_cast<std::streamsize>(plan.size() * 4));
  if (!file) die("cannot write " + plan_path);
  std::printf(
      "{\"items\":%zu,\"out_lines\":%zu,\"out_bytes\":%zu,\"err_lines\":%zu,\"err_bytes\":%zu,"
      "\"unpaired_traces\":%zu,\"unpaired_envelopes\":%zu}\n",
      items, out.size(), out_text.size(), err.size(), err_text.size(), unpaired_traces, unpaired_envelopes);
  return 0;
}

std::vector<uint32_t> read_plan(const std::string& path) {
  const std::string bytes = read_all(path);
  std::vector<uint32_t> plan(bytes.size() / 4);
  std::memcpy(plan.data(), bytes.data(), plan.size() * 4);
  return plan;
}

std::vector<uint64_t> parse_counts(const char* text) {
  std::vector<uint64_t> counts;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    counts.push_back(std::strtoull(p, &end, 10));
    if (end == p) die(std::string("bad count list: ") + text);
    p = *end == ',' ? end + 1 : end;
  }
  return counts;
}

void write_all(int fd, const char* data, size_t size) {
  if (write(fd, data, size) != static_cast<ssize_t>(size)) die("write failed: " + std::string(strerror(errno)));
}

void pwrite_all(int fd, const char* data, size_t size, off_t offset) {
  if (pwrite(fd, data, size, offset) != static_cast<ssize_t>(size)) {
    die("pwrite failed: " + std::string(strerror(errno)));
  }
}

// The file work: one list of calls per kind, each in round-robin file order,
// handed out in even shares as the items go by.
class FileWork {
 public:
  struct FlushRule {
    uint64_t every = 0;
    uint64_t interval_ms = 0;
  };

  FileWork(const std::string& dir, std::vector<uint64_t> content, std::vector<uint64_t> index, FlushRule rule)
      : rule_(rule),
        index_offset_(content.size(), kIndexHeader),
        rows_since_flush_(content.size(), 0),
        last_flush_ns_(content.size(), now_ns()),
        with_index_(!index.empty()) {
    if (with_index_ && index.size() != content.size()) die("CONTENT and INDEX must name the same number of files");
    for (size_t k = 0; k < content.size(); ++k) {
      const std::string path = dir + "/f" + std::to_string(k);
      content_fd_.push_back(open_or_die(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND));
      if (!with_index_) continue;
      const int fd = open_or_die(path + ".hashidx", O_RDWR | O_CREAT | O_TRUNC);
      index_fd_.push_back(fd);
      pwrite_all(fd, zeros_, kIndexHeader, 0);
      if (fsync(fd) != 0) die("fsync failed");
    }
    // The chunks of every file: whole buffers, then the rest.
    std::vector<uint64_t> left = content;
    round_robin(left, [&](size_t k) {
      chunks_.push_back({k, static_cast<uint32_t>(std::min<uint64_t>(left[k], kFileBuffer))});
      left[k] -= chunks_.back().size;
    });
    if (!with_index_) return;
    round_robin(index, [&](size_t k) {
      appends_.push_back(k);
      --index[k];
    });
  }

  // Issues the calls due once `done` of `items` items have begun.
  void advance(uint64_t done, uint64_t items) {
    for (uint64_t due = share(chunks_.size(), done, items); next_chunk_ < due; ++next_chunk_) {
      write_all(content_fd_[chunks_[next_chunk_].file], data_, chunks_[next_chunk_].size);
    }
    for (uint64_t due = share(appends_.size(), done, items); next_append_ < due; ++next_append_) {
      const size_t k = appends_[next_append_];
      pwrite_all(index_fd_[k], zeros_, 8, static_cast<off_t>(index_offset_[k]));
      index_offset_[k] += 8;
      const uint64_t now = now_ns();
      if (flush_due(k, now)) {
        sync_counts(k);
        rows_since_flush_[k] = 0;
        last_flush_ns_[k] = now;
      }
    }
  }

  void finish() {
    advance(1, 1);
    for (size_t k = 0; k < index_fd_.size(); ++k) {
      sync_counts(k);
      close(index_fd_[k]);
    }
    for (int fd : content_fd_) close(fd);
  }

 private:
  struct Chunk {
    size_t file;
    uint32_t size;
  };

  static uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000 + static_cast<uint64_t>(t.tv_nsec);
  }

  // The tool's rule after a written row: enough rows, or enough time.
  bool flush_due(size_t k, uint64_t now) {
    if (++rows_since_flush_[k] >= rule_.every) return true;
    return now - last_flush_ns_[k] >= static_cast<unsigned __int128>(rule_.interval_ms) * 1000000;
  }

  static int open_or_die(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) die("cannot open " + path + ": " + strerror(errno));
    return fd;
  }

  // Calls `take(k)` while counts[k] > 0, taking the files in turn; `take`
  // lowers counts[k].
  template <typename Take>
  static void round_robin(std::vector<uint64_t>& counts, Take take) {
    for (bool any = true; any;) {
      any = false;
      for (size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] == 0) continue;
        take(k);
        any = true;
      }
    }
  }

  static uint64_t share(uint64_t total, uint64_t done, uint64_t items) {
    return items == 0 ? total : static_cast<uint64_t>((static_cast<unsigned __int128>(total) * done) / items);
  }

  void sync_counts(size_t k) {
    pwrite_all(index_fd_[k], zeros_, 16, 6);
    if (fsync(index_fd_[k]) != 0) die("fsync failed");
  }

  char data_[kFileBuffer] = {};
  char zeros_[kIndexHeader] = {};
  FlushRule rule_;
  std::vector<int> content_fd_, index_fd_;
  std::vector<uint64_t> index_offset_, rows_since_flush_, last_flush_ns_;
  std::vector<Chunk> chunks_;
  std::vector<size_t> appends_;
  size_t next_chunk_ = 0, next_append_ = 0;
  bool with_index_;
};

int replay_main(const std::string& plan_path, FileWork* files) {
  const std::vector<uint32_t> plan = read_plan(plan_path);
  uint64_t items = 0;
  size_t longest = 0;
  for (uint32_t w : plan) {
    items += (w & kItemStart) != 0;
    longest = std::max<size_t>(longest, w & kLengthMask);
  }
  std::string line(longest, 'x');
  if (longest > 0) line.back() = '\n';
  uint64_t started = 0;
  for (uint32_t w : plan) {
    write_all((w & kToStdout) ? 1 : 2, line.data(), w & kLengthMask);
    if ((w & kItemStart) && files != nullptr) files->advance(++started, items);
  }
  if (files != nullptr) files->finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "plan" && argc == 5) return plan_main(argv[2], argv[3], argv[4]);
  if (mode == "lines" && argc == 3) return replay_main(argv[2], nullptr);
  if (mode == "files" && (argc == 5 || argc == 8)) {
    const bool index = argc == 8;
    FileWork::FlushRule rule;
    if (index) rule = {std::strtoull(argv[6], nullptr, 10), std::strtoull(argv[7], nullptr, 10)};
    FileWork files(argv[3], parse_counts(argv[4]), index ? parse_counts(argv[5]) : std::vector<uint64_t>{}, rule);
    return replay_main(argv[2], &files);
  }
  std::fprintf(stderr,
               "usage: bench_floor plan OUT ERR PLAN | lines PLAN | files PLAN DIR CONTENT "
               "[INDEX FLUSH_EVERY FLUSH_INTERVAL_MS]\n");
  return 2;
}
