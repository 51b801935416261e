// sumspool's three speed and memory figures:
//  1. wall time on N envelopes (50% duplicates, one target file) next to
//     awk '!seen[$0]++' over the same rows as plain lines, and the run loop
//     with an empty processor on the same envelopes; best of R rounds each,
//     standard error to /dev/null;
//  2. bytes the hash set holds per distinct row after M distinct rows;
//  3. HashedFile::open with an accepted index of M entries against the
//     rebuild of the same content file.
//   sumspool_bench [--rows N] [--index-rows M] [--rounds R] [--dir D]
#include <fcntl.h>
#include <spawn.h>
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

void set_memory(uint64_t distinct) {
  sumspool::HashSet set;
  for (uint64_t k = 0; k < distinct; ++k) set.insert(sumspool::hash64(sumspool::IndexAlgo::kXxh3, row_text(k)));
  std::printf("hash set: %llu distinct rows in %zu bytes: %.2f bytes per row (target at most 16)\n",
              static_cast<unsigned long long>(set.size()), set.memory_bytes(),
              static_cast<double>(set.memory_bytes()) / static_cast<double>(set.size()));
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
  uint64_t rows = 1000000, index_rows = 10000000;
  int rounds = 3;
  std::string dir_arg;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rows") rows = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--index-rows") index_rows = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--dir") dir_arg = argv[i + 1];
  }
  fs::path dir = dir_arg.empty() ? fs::temp_directory_path() / ("sumspool_bench." + std::to_string(getpid()))
                                 : fs::path(dir_arg);
  fs::create_directories(dir);
  against_awk(dir, rows, rounds);
  set_memory(index_rows);
  reopen(dir, index_rows, rounds);
  fs::remove_all(dir);
  return 0;
}
