// spool's wall time on N envelopes of ~100-byte rows spread over 4 files,
// next to jq -c '.v.row' writing the same rows to one file, the run loop
// with an empty processor, and the floor of one input-record write call per
// item. Standard error goes to a pipe that this program drains, as a host's
// would. Each contender runs R times; the best time counts.
//   spool_bench [--items N] [--rounds R] [--dir D]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kInputRecord[] = "{\"type\":\"input\",\"id\":\"\",\"src\":\"\"}\n";

struct Options {
  long items = 1000000;
  int rounds = 3;
  std::string dir;
  // Where standard error goes: /dev/null (the default, as in the other
  // benchmarks), or a pipe that the benchmark drains, as a host would.
  bool err_to_pipe = false;
};

// The envelopes: rows of about 100 bytes, round-robin over 4 files.
void write_input(const fs::path& path, const fs::path& out_dir, long items) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  char row[256];
  for (long i = 0; i < items; ++i) {
    std::snprintf(row, sizeof row,
                  "{\"id\":%ld,\"name\":\"user%07ld\",\"email\":\"user%07ld@example.com\","
                  "\"score\":%ld.%ld,\"ok\":%s,\"tags\":[\"a\",\"b\"]}",
                  i, i, i, i % 1000, i % 10, i % 3 ? "true" : "false");
    line = "{\"t\":\"d\",\"id\":\"\",\"src\":\"\",\"v\":{\"file\":\"";
    line += (out_dir / ("part" + std::to_string(i % 4) + ".ndjson")).string();
    line += "\",\"row\":";
    line += row;
    line += "}}\n";
    out << line;
  }
}

// Runs argv with stdin from `in`, stdout to `out`, and stderr to /dev/null or into a pipe
// that is read to its end; returns the wall time in seconds.
double timed_run(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                 bool err_to_pipe, size_t* err_bytes) {
  int pipefd[2];
  if (pipe(pipefd) != 0) std::exit(2);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in_fd = open(in.c_str(), O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    if (err_to_pipe) {
      dup2(pipefd[1], 2);
    } else {
      int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd < 0) _exit(126);
      dup2(null_fd, 2);
    }
    close(pipefd[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  static char buf[1 << 16];
  size_t total = 0;
  for (;;) {
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  if (err_bytes) *err_bytes = total;
  return seconds;
}

long count_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

// The floor: one input-record write call per item, nothing else.
int floor_main(long items) {
  for (long i = 0; i < items; ++i)
    if (write(2, kInputRecord, sizeof kInputRecord - 1) < 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--floor") return floor_main(std::atol(argv[i + 1]));
    if (flag == "--items") opt.items = std::atol(argv[i + 1]);
    else if (flag == "--rounds") opt.rounds = std::atoi(argv[i + 1]);
    else if (flag == "--dir") opt.dir = argv[i + 1];
    else if (flag == "--stderr") opt.err_to_pipe = std::string(argv[i + 1]) == "pipe";
  }
  fs::path dir = opt.dir.empty() ? fs::temp_directory_path() / ("spool_bench." + std::to_string(getpid()))
                                 : fs::path(opt.dir);
  fs::create_directories(dir / "spool");
  const fs::path input = dir / "input.ndjson";
  write_input(input, dir / "spool", opt.items);

  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string items = std::to_string(opt.items);
  struct Contender {
    const char* name;
    std::vector<std::string> argv;
    std::string out;
    double best = 1e300;
  };
  std::vector<Contender> contenders = {
      {"spool", {SPOOL_PATH, "{}"}, "/dev/null"},
      {"jq -c '.v.row'", {"jq", "-c", ".v.row"}, (dir / "jq.ndjson").string()},
      {"run loop alone", {RUN_LOOP_ONLY_PATH, "{}"}, "/dev/null"},
      {"floor", {self, "--floor", items}, "/dev/null"},
  };
  for (int round = 0; round < opt.rounds; ++round) {
    for (Contender& c : contenders) {
      if (c.name == std::string("spool"))
        for (int k = 0; k < 4; ++k) fs::remove(dir / "spool" / ("part" + std::to_string(k) + ".ndjson"));
      size_t err_bytes = 0;
      c.best = std::min(c.best, timed_run(c.argv, input.string(), c.out, opt.err_to_pipe, &err_bytes));
    }
  }

  long spool_rows = 0;
  for (int k = 0; k < 4; ++k) spool_rows += count_lines(dir / "spool" / ("part" + std::to_string(k) + ".ndjson"));
  long jq_rows = count_lines(dir / "jq.ndjson");
  if (spool_rows != opt.items || jq_rows != opt.items) {
    std::fprintf(stderr, "row counts differ: spool %ld, jq %ld, expected %ld\n", spool_rows, jq_rows, opt.items);
    return 1;
  }

  const double spool = contenders[0].best, jq = contenders[1].best, loop = contenders[2].best,
               floor = contenders[3].best;
  std::printf("%ld envelopes, ~100-byte rows over 4 files; best of %d rounds; stderr to %s\n", opt.items,
              opt.rounds, opt.err_to_pipe ? "a drained pipe" : "/dev/null");
  for (const Contender& c : contenders)
    std::printf("  %-16s %7.3f s  %6.0f ns/item\n", c.name, c.best, c.best * 1e9 / opt.items);
  std::printf("spool / jq     %.2fx (target at most 0.30x)\n", spool / jq);
  std::printf("spool / floor  %.2fx\n", spool / floor);
  std::printf("spool's time:  %.0f%% the floor of write calls, %.0f%% the rest of the run loop, "
              "%.0f%% spool's processor\n",
              100 * floor / spool, 100 * (loop - floor) / spool, 100 * (spool - loop) / spool);
  fs::remove_all(dir);
  return 0;
}
