// sumspool's speed and memory figures:
//  1. wall time on N envelopes (50% duplicates, one target file) next to
//     awk '!seen[$0]++' over the same rows as plain lines, and the run loop
//     with an empty processor on the same envelopes; best of R rounds each,
//     standard error to /dev/null;
//  2. the hash set's peak memory per row, as the peak RSS of a child process
//     less that of an idle one, at sizes around the table's growth steps:
//     growth by inserting rows one by one, the rebuild of an index at open,
//     and the load of an accepted index at open;
//  3. the hash set's speed: inserts of new rows (growth included), the
//     duplicate test (one lookup per row, half of them hits), and the build
//     of a set from an index's entries;
//  4. HashedFile::open with an accepted index of M entries against the
//     rebuild of the same content file.
//   sumspool_bench [--rows N] [--index-rows M] [--rounds R] [--dir D]
//                  [--only awk|memory|speed|reopen]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hash_set.h"
#include "hash_set_builder.h"
#include "hashed_file.h"
#include "row_hash.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Row k of the workload: a JSON object of about 100 bytes (the shape of
// spool's benchmark), written as sumspool renders it.
std::string row_text(uint64_t k) {
  char row[256];
  std::snprintf(row, sizeof row,
                "{\"id\":%llu,\"name\":\"user%07llu\",\"email\":\"user%07llu@example.com\","
                "\"score\":%llu.%llu,\"ok\":%s,\"tags\":[\"a\",\"b\"]}",
                static_cast<unsigned long long>(k), static_cast<unsigned long long>(k),
                static_cast<unsigned long long>(k), static_cast<unsigned long long>(k % 1000),
                static_cast<unsigned long long>(k % 9 + 1), k % 3 ? "true" : "false");
  return row;
}

// N rows over N/2 distinct ones, each twice, in a fixed shuffled order.
std::vector<uint64_t> workload_keys(uint64_t n) {
  std::vector<uint64_t> keys;
  keys.reserve(n);
  for (uint64_t i = 0; i < n; ++i) keys.push_back(i / 2);
  uint64_t state = 0x2545F4914F6CDD1DULL;
  for (uint64_t i = n - 1; i > 0; --i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::swap(keys[i], keys[state % (i + 1)]);
  }
  return keys;
}

// Runs argv in `cwd` with stdin from `in`, stdout to `out` and stderr to
// /dev/null; returns the wall time in seconds.
double timed_run(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                 const std::string& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double elapsed = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
    std::exit(1);
  }
  return elapsed;
}

long count_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

void against_awk(const fs::path& dir, uint64_t rows, int rounds) {
  const fs::path envelopes = dir / "envelopes.ndjson", lines = dir / "rows.txt";
  {
    std::ofstream env(envelopes, std::ios::binary), plain(lines, std::ios::binary);
    for (uint64_t k : workload_keys(rows)) {
      std::string row = row_text(k);
      env << "{\"t\":\"d\",\"id\":\"\",\"src\":\"\",\"v\":{\"file\":\"out.ndjson\",\"row\":" << row << "}}\n";
      plain << row << '\n';
    }
  }
  // The default flush rule forces the index to disk every 1000 written rows;
  // the second run shows the same work with rare flushes.
  const char* kRareFlushes = "{\"flush_every\":100000,\"flush_interval_ms\":60000}";
  double sumspool = 1e300, rare = 1e300, awk = 1e300, loop = 1e300;
  for (int round = 0; round < rounds; ++round) {
    fs::remove(dir / "out.ndjson");
    fs::remove(dir / "out.ndjson.hashidx");
    rare = std::min(rare, timed_run({SUMSPOOL_PATH, kRareFlushes}, envelopes, "/dev/null", dir));
    fs::remove(dir / "out.ndjson");
    fs::remove(dir / "out.ndjson.hashidx");
    sumspool = std::min(sumspool, timed_run({SUMSPOOL_PATH, "{}"}, envelopes, "/dev/null", dir));
    awk = std::min(awk, timed_run({"awk", "!seen[$0]++"}, lines, dir / "awk.txt", dir));
    loop = std::min(loop, timed_run({RUN_LOOP_ONLY_PATH, "{}"}, envelopes, "/dev/null", dir));
  }
  long written = count_lines(dir / "out.ndjson"), kept = count_lines(dir / "awk.txt");
  if (written != kept || static_cast<uint64_t>(written) != rows / 2) {
    std::fprintf(stderr, "distinct rows differ: sumspool %ld, awk %ld\n", written, kept);
    std::exit(1);
  }
  std::printf("%llu rows, 50%% duplicates, one file; best of %d; stderr to /dev/null\n",
              static_cast<unsigned long long>(rows), rounds);
  std::printf("  sumspool        %7.3f s\n  awk             %7.3f s\n  run loop alone  %7.3f s\n", sumspool, awk,
              loop);
  std::printf("  sumspool / awk  %.2fx (target at most 1.0x); sumspool's own part %.3f s\n", sumspool / awk,
              sumspool - loop);
  std::printf("  with %s: %.3f s, %.2fx awk\n", kRareFlushes, rare, rare / awk);
}

uint64_t row_hash(uint64_t k) {
  char text[24];
  int n = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(k));
  return sumspool::hash64(sumspool::IndexAlgo::kXxh3, std::string_view(text, static_cast<size_t>(n)));
}

// Sizes around the table's growth steps: 2^21 + 1 and 3,146,729 lie just past
// a doubling of a power-of-two table at 3/4 load.
const uint64_t kMemorySizes[] = {1000000, (uint64_t{1} << 21) + 1, 3146729, 5000000, 10000000};

// The first size past `n` at which the set's table grows, where it holds
// the most bytes per row.
uint64_t first_growth_after(uint64_t n) {
  sumspool::HashSet set;
  size_t bytes = 0;
  for (uint64_t k = 0;; ++k) {
    set.insert(row_hash(k));
    if (set.memory_bytes() != bytes && k + 1 > n) return k + 1;
    bytes = set.memory_bytes();
  }
}

// The work of one child of the memory figures; its peak RSS is taken by the
// parent. "idle" does nothing, for the baseline; "growth" writes
// first_growth_after(n) to `path`. Children do the work that needs memory,
// since a child's peak RSS counts its parent's at the time it was started.
int memory_child(const std::string& mode, uint64_t n, const std::string& path) {
  if (mode == "growth") {
    std::ofstream(path) << first_growth_after(n);
    return 0;
  }
  if (mode == "insert") {
    sumspool::HashSet set;
    for (uint64_t k = 0; k < n; ++k) set.insert(row_hash(k));
    return set.size() == n ? 0 : 1;
  }
  if (mode == "rebuild" || mode == "load") {
    auto file = sumspool::HashedFile::open(path, sumspool::HashedFileOptions{}, false);
    return file.ok() && file->entry_count() == n ? 0 : 1;
  }
  return mode == "idle" ? 0 : 1;
}

// Peak RSS in bytes of this program run as a memory child.
uint64_t child_peak_rss(const std::string& mode, uint64_t n, const std::string& path) {
  std::string count = std::to_string(n);
  std::vector<char*> args = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--memory-child"),
                             const_cast<char*>(mode.c_str()), count.data(), const_cast<char*>(path.c_str()),
                             nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start the memory child\n");
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "memory child %s %s failed\n", mode.c_str(), count.c_str());
    std::exit(1);
  }
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // as /usr/bin/time -f %M, in KiB
}

void set_memory(const fs::path& dir) {
  const uint64_t idle = child_peak_rss("idle", 0, "");
  std::printf("hash set peak bytes per row (peak RSS less an idle process's %.1f MB; target at most 16):\n",
              static_cast<double>(idle) / 1e6);
  std::printf("  %10s  %9s  %9s  %9s\n", "rows", "inserts", "rebuild", "load");
  std::vector<uint64_t> sizes(std::begin(kMemorySizes), std::end(kMemorySizes));
  {
    const std::string found = (dir / "growth.txt").string();
    child_peak_rss("growth", 5000000, found);
    std::ifstream in(found);
    uint64_t grown = 0;
    in >> grown;
    sizes.push_back(grown);  // the table just grown
  }
  for (uint64_t n : sizes) {
    // Short lines: the content's size does not matter here, only the count.
    const std::string path = (dir / "memory.ndjson").string();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (uint64_t k = 0; k < n; ++k) out << k << '\n';
    }
    fs::remove(path + ".hashidx");
    auto per_row = [&](uint64_t peak) {
      return static_cast<double>(peak > idle ? peak - idle : 0) / static_cast<double>(n);
    };
    double inserts = per_row(child_peak_rss("insert", n, path));
    double rebuild = per_row(child_peak_rss("rebuild", n, path));  // writes the index...
    double load = per_row(child_peak_rss("load", n, path));        // ...that this one accepts
    std::printf("  %10llu  %9.2f  %9.2f  %9.2f\n", static_cast<unsigned long long>(n), inserts, rebuild,
                load);
    fs::remove(path);
    fs::remove(path + ".hashidx");
  }
}

// The set's own account of the bytes its table holds, after every insert:
// the most per row over a range of sizes (growth holds no second table).
void set_memory_sweep(uint64_t from, uint64_t to) {
  sumspool::HashSet set;
  double worst = 0;
  uint64_t worst_at = 0;
  for (uint64_t k = 0; k < to; ++k) {
    set.insert(row_hash(k));
    if (k + 1 < from) continue;
    double per_row = static_cast<double>(set.memory_bytes()) / static_cast<double>(k + 1);
    if (per_row > worst) worst = per_row, worst_at = k + 1;
  }
  std::printf("hash set's own account, inserting %llu to %llu rows: at most %.2f bytes per row (at %llu rows)\n",
              static_cast<unsigned long long>(from), static_cast<unsigned long long>(to), worst,
              static_cast<unsigned long long>(worst_at));
}

void set_speed(uint64_t n, int rounds) {
  std::vector<uint64_t> hashes(n), probes(n);
  for (uint64_t k = 0; k < n; ++k) hashes[k] = row_hash(k);
  // Half of the probes are rows already held, half are new ones.
  for (uint64_t k = 0; k < n; ++k) probes[k] = k % 2 ? hashes[(k * 0x9E3779B97F4A7C15ULL) % n] : row_hash(n + k);
  double insert = 1e300, lookup = 1e300, build = 1e300;
  size_t hits = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    sumspool::HashSet set;
    for (uint64_t h : hashes) set.insert(h);
    insert = std::min(insert, seconds_since(start));
    start = Clock::now();
    hits = 0;
    for (uint64_t h : probes) hits += set.contains(h);
    lookup = std::min(lookup, seconds_since(start));
    start = Clock::now();
    sumspool::HashSetBuilder builder(n);
    for (uint64_t at = 0; at < n; at += 32768) builder.add(hashes.data() + at, std::min<uint64_t>(32768, n - at));
    sumspool::HashSet built = builder.finish();
    build = std::min(build, seconds_since(start));
    if (built.size() != n || hits != n / 2) std::exit(1);
  }
  const double per = 1e9 / static_cast<double>(n);
  std::printf("  %10llu  %9.1f  %9.1f  %9.1f\n", static_cast<unsigned long long>(n), insert * per, lookup * per,
              build * per);
}

void set_speeds(int rounds) {
  std::printf("hash set, ns per row, best of %d: inserts of new rows (growth included), the duplicate test\n"
              "(one lookup per row, half of them hits), the build from an index's entries:\n",
              rounds);
  std::printf("  %10s  %9s  %9s  %9s\n", "rows", "insert", "lookup", "build");
  for (uint64_t n : kMemorySizes) set_speed(n, rounds);
}

double timed_open(const std::string& path, int rounds, bool remove_index) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    if (remove_index) fs::remove(path + ".hashidx");
    auto start = Clock::now();
    auto file = sumspool::HashedFile::open(path, sumspool::HashedFileOptions{}, false);
    double elapsed = seconds_since(start);
    if (!file.ok()) {
      std::fprintf(stderr, "open failed: %s\n", file.error().message().c_str());
      std::exit(1);
    }
    best = std::min(best, elapsed);
  }
  return best;
}

void reopen(const fs::path& dir, uint64_t rows, int rounds) {
  const std::string path = (dir / "big.ndjson").string();
  {
    std::ofstream out(path, std::ios::binary);
    for (uint64_t k = 0; k < rows; ++k) out << row_text(k) << '\n';
  }
  double rebuild = timed_open(path, rounds, true);
  double accepted = timed_open(path, rounds, false);
  std::printf("reopen of %llu rows (%.0f MB of content): accepted index %.3f s, rebuild %.3f s: %.3fx "
              "(target at most 0.1x)\n",
              static_cast<unsigned long long>(rows), static_cast<double>(fs::file_size(path)) / 1e6, accepted,
              rebuild, accepted / rebuild);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--memory-child") {
    return memory_child(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  }
  uint64_t rows = 1000000, index_rows = 10000000;
  int rounds = 3;
  std::string dir_arg, only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rows") rows = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--index-rows") index_rows = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--dir") dir_arg = argv[i + 1];
    else if (flag == "--only") only = argv[i + 1];
  }
  fs::path dir = dir_arg.empty() ? fs::temp_directory_path() / ("sumspool_bench." + std::to_string(getpid()))
                                 : fs::path(dir_arg);
  fs::create_directories(dir);
  if (only.empty() || only == "awk") against_awk(dir, rows, rounds);
  if (only.empty() || only == "memory") {
    set_memory(dir);
    set_memory_sweep(10000, index_rows);
  }
  if (only.empty() || only == "speed") set_speeds(rounds);
  if (only.empty() || only == "reopen") reopen(dir, index_rows, rounds);
  fs::remove_all(dir);
  return 0;
}
