// Crash safety: sumspool killed with SIGKILL at several points of a long run
// and restarted on the same input each time. At the end every distinct row
// is in its file exactly once and each index is in step with its content.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hashidx.h"
#include "row_hash.h"
#include "subprocess.h"
#include "test_files.h"

namespace {

using sumspool::hash64;
using sumspool::IndexAlgo;
using sumspool_test::le64_at;
using sumspool_test::read_file;
using sumspool_test::ScratchDir;

const char kInputRecord[] = "{\"type\":\"input\",\"id\":\"\",\"src\":\"\"}\n";

struct Workload {
  std::string input;
  std::vector<size_t> err_bytes_after;           // stderr size once item i has been read
  std::map<std::string, std::set<std::string>> rows;  // file name to its distinct rendered rows
};

// 3000 distinct rows over two files, every row sent twice in a shuffled
// order; some rows are larger than the write buffer.
Workload make_workload() {
  Workload w;
  std::vector<std::pair<std::string, std::string>> items;  // file, row text
  for (int i = 0; i < 3000; ++i) {
    std::string file = i % 3 == 0 ? "b.ndjson" : "a.ndjson";
    std::string pad(i % 97 == 0 ? 9000 + i : i % 40, 'p');
    std::string row = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + pad + "\"}";
    w.rows[file].insert(row);
    items.emplace_back(file, row);
    items.emplace_back(file, row);
  }
  uint64_t seed = 12345;
  for (size_t i = items.size() - 1; i > 0; --i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::swap(items[i], items[(seed >> 33) % (i + 1)]);
  }
  size_t err = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string id = std::to_string(i);
    w.input += "{\"t\":\"d\",\"id\":\"" + id + "\",\"v\":{\"file\":\"" + items[i].first +
               "\",\"row\":" + items[i].second + "}}\n";
    err += std::string(kInputRecord).size() + id.size();
    w.err_bytes_after.push_back(err);
  }
  return w;
}

std::vector<std::string> lines_of(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(Crash, KilledRunsLeaveEveryRowOnceAndTheIndexInStep) {
  ScratchDir dir;
  const Workload w = make_workload();
  test_support::RunOptions options;
  options.args = {R"({"flush_every":25,"flush_interval_ms":1000000})"};
  options.cwd = dir.root();

  // Kill points, as the number of items read: at the very start (during the
  // first opens), and further and further into the input.
  const size_t n = w.err_bytes_after.size();
  const std::vector<size_t> kill_after = {1, 50, n / 5, n / 3, n / 2, (3 * n) / 4, n - 10};
  for (size_t k : kill_after) {
    SCOPED_TRACE(k);
    test_support::Child child(TOOL_PATH, options);
    std::thread feeder([&] { child.write_stdin(w.input); });
    ASSERT_TRUE(child.wait_for_err_bytes(w.err_bytes_after[k - 1], 60000));
    child.signal(SIGKILL);
    feeder.join();
    auto killed = child.wait();
    EXPECT_TRUE(killed.term_signal == SIGKILL || killed.exit_code == 0);
  }
  options.stdin_data = w.input;
  auto last = test_support::run_program(TOOL_PATH, options);
  ASSERT_EQ(last.exit_code, 0) << last.err;

  for (const auto& [name, rows] : w.rows) {
    SCOPED_TRACE(name);
    const std::string content = read_file(dir.path(name));
    const std::vector<std::string> lines = lines_of(content);
    std::map<std::string, int> seen;
    size_t fragments = 0;
    for (const auto& line : lines) {
      if (rows.count(line)) {
        ++seen[line];
        continue;
      }
      // A kill in the middle of a write may leave the start of a row on a
      // line of its own; it must never merge into the next row.
      bool is_prefix = false;
      for (const auto& row : rows) is_prefix = is_prefix || (row.size() > line.size() && row.compare(0, line.size(), line) == 0);
      EXPECT_TRUE(is_prefix) << line.substr(0, 80);
      ++fragments;
    }
    EXPECT_LE(fragments, kill_after.size());
    EXPECT_EQ(seen.size(), rows.size());
    for (const auto& [row, times] : seen) EXPECT_EQ(times, 1) << row.substr(0, 80);

    // The index would be accepted: header valid for XXH3, covering the whole
    // content, with exactly `count` entries, one per content line.
    const std::string index = read_file(dir.path(name + ".hashidx"));
    ASSERT_GE(index.size(), sumspool::hashidx::kHeaderSize);
    EXPECT_EQ(index.substr(0, 6), std::string("KWBX\x01\x00", 6));
    const uint64_t count = le64_at(index, 6);
    EXPECT_EQ(le64_at(index, 14), content.size());
    EXPECT_EQ(index.size(), 22 + 8 * count);
    ASSERT_EQ(count, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(le64_at(index, 22 + 8 * i), hash64(IndexAlgo::kXxh3, lines[i])) << i;
    }
  }
}

// Many files through a small pool, so that files are closed and opened
// again all the time: a row torn by a kill, then a restart whose first rows
// for that file are all duplicates, then an eviction and a reopen that
// accepts the index the rebuild left. Rows are plain lines of up to ~9 KB
// with CRs inside, so a tear can leave a fragment that ends in CR.
Workload make_many_files_workload(std::mt19937_64& rng) {
  Workload w;
  std::vector<std::pair<std::string, std::string>> rows;  // file, row
  for (int i = 0; i < 800; ++i) {
    std::string file = "l" + std::to_string(rng() % 4) + ".txt";
    size_t length = rng() % 7 == 0 ? 2000 + rng() % 7200 : 5 + rng() % 300;
    std::string row = "r" + std::to_string(i) + "|";
    while (row.size() < length) row += static_cast<char>(rng() % 5 == 0 ? '\r' : 'a' + rng() % 26);
    row += '.';  // no row is the start of another, and none ends in CR
    w.rows[file].insert(row);
    rows.emplace_back(file, row);
  }
  // Each row twice, in bursts of rows for one file.
  std::vector<std::pair<std::string, std::string>> items;
  for (int pass = 0; pass < 2; ++pass) {
    std::shuffle(rows.begin(), rows.end(), rng);
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> next(4, 0);
    std::map<std::string, std::vector<const std::pair<std::string, std::string>*>> by_file;
    for (const auto& r : rows) by_file[r.first].push_back(&r);
    for (bool left = true; left;) {
      left = false;
      for (auto& [file, list] : by_file) {
        size_t burst = 5 + rng() % 20;
        size_t& at = next[file[1] - '0'];
        for (size_t k = 0; k < burst && at < list.size(); ++k) items.push_back(*list[at++]);
        left = left || at < list.size();
      }
    }
  }
  size_t err = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string id = std::to_string(i), escaped;
    for (char c : items[i].second) escaped += c == '\r' ? std::string("\\r") : std::string(1, c);
    w.input += "{\"t\":\"d\",\"id\":\"" + id + "\",\"v\":{\"file\":\"" + items[i].first + "\",\"row\":\"" +
               escaped + "\"}}\n";
    err += std::string(kInputRecord).size() + id.size();
    w.err_bytes_after.push_back(err);
  }
  return w;
}

// What a kill inside a write leaves, made sure of: one file cut short at a
// random byte near its end, half of the time just after a CR.
void tear_a_row(const ScratchDir& dir, std::mt19937_64& rng) {
  const std::string path = dir.path("l" + std::to_string(rng() % 4) + ".txt");
  const std::string content = read_file(path);
  if (content.size() < 2) return;
  size_t from = content.size() > 16384 ? content.size() - 16384 : 1;
  size_t cut = from + rng() % (content.size() - from);
  if (rng() % 2 == 0) {
    size_t cr = content.rfind('\r', cut);
    if (cr != std::string::npos && cr >= from) cut = cr + 1;
  }
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
}

TEST(Crash, KilledRunsOnManyFilesEndEveryFragmentsLineAndKeepTheIndexARebuildGives) {
  ScratchDir dir;
  std::mt19937_64 rng(20240611);
  const Workload w = make_many_files_workload(rng);
  const size_t n = w.err_bytes_after.size();
  auto options_for = [&](int run) {
    test_support::RunOptions options;
    options.args = {R"({"format":"lines","flush_every":1000000,"flush_interval_ms":1000000,"max_open":)" +
                    std::to_string(2 + run % 2) + "}"};
    options.cwd = dir.root();
    return options;
  };
  // Kills at random moments: after a random number of items read, and a
  // random pause on top, so that some land inside a write.
  const int kKills = 12;
  for (int run = 0; run < kKills; ++run) {
    size_t k = 1 + rng() % n;
    SCOPED_TRACE(k);
    test_support::Child child(TOOL_PATH, options_for(run));
    std::thread feeder([&] { child.write_stdin(w.input); });
    ASSERT_TRUE(child.wait_for_err_bytes(w.err_bytes_after[k - 1], 60000));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
    child.signal(SIGKILL);
    feeder.join();
    auto killed = child.wait();
    EXPECT_TRUE(killed.term_signal == SIGKILL || killed.exit_code == 0);
    // A kill lands inside a write only now and then.
    if (run % 3 != 2) tear_a_row(dir, rng);
  }
  test_support::RunOptions last_options = options_for(kKills);
  last_options.stdin_data = w.input;
  auto last = test_support::run_program(TOOL_PATH, last_options);
  ASSERT_EQ(last.exit_code, 0) << last.err.substr(0, 500);

  for (const auto& [name, rows] : w.rows) {
    SCOPED_TRACE(name);
    const std::string content = read_file(dir.path(name));
    std::map<std::string, int> seen;
    for (const auto& line : lines_of(content)) {
      if (rows.count(line)) {
        ++seen[line];
        continue;
      }
      // Only the start of one row, cut short by a kill; never two rows'
      // bytes on one line.
      auto after = rows.lower_bound(line);
      bool is_start = after != rows.end() && after->size() > line.size() && after->compare(0, line.size(), line) == 0;
      EXPECT_TRUE(is_start) << testing::PrintToString(line.substr(0, 80));
    }
    EXPECT_EQ(seen.size(), rows.size());
    for (const auto& [row, times] : seen) EXPECT_EQ(times, 1) << row.substr(0, 40);

    // The index is the one a fresh rebuild of the content makes.
    const std::string index = read_file(dir.path(name + ".hashidx"));
    auto rebuilt = sumspool::hashidx::rebuild_entries(dir.path(name), IndexAlgo::kXxh3);
    ASSERT_TRUE(rebuilt.ok());
    ASSERT_GE(index.size(), sumspool::hashidx::kHeaderSize);
    EXPECT_EQ(index.substr(0, 6), std::string("KWBX\x01\x00", 6));
    EXPECT_EQ(le64_at(index, 14), content.size());
    ASSERT_EQ(le64_at(index, 6), rebuilt->entries.size());
    ASSERT_EQ(index.size(), 22 + 8 * rebuilt->entries.size());
    for (size_t i = 0; i < rebuilt->entries.size(); ++i) ASSERT_EQ(le64_at(index, 22 + 8 * i), rebuilt->entries[i]) << i;
  }
}

}  // namespace
