// Crash safety: sumspool killed with SIGKILL at several points of a long run
// and restarted on the same input each time. At the end every distinct row
// is in its file exactly once and each index is in step with its content.
#include <signal.h>

#include <map>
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
    err += std::string("{\"type\":\"input\",\"id\":\"\",\"src\":\"\"}\n").size() + id.size();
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

}  // namespace
