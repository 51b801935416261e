// The processor against a state of the test's own, with failures injected
// through the syscall seam.
#include "processor.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_env.h"
#include "files_below.h"
#include "string_writer.h"
#include "test_files.h"
#include "toolkit/json.h"

namespace {

using namespace sumspool;
using sumspool_test::FaultEnv;
using sumspool_test::read_file;
using sumspool_test::ScratchDir;
using sumspool_test::write_file;
using toolkit::Value;

using test_support::StringWriter;

Value json(const std::string& text) {
  auto parsed = toolkit::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Value();
}

class Processor : public ::testing::Test {
 protected:
  void start(const std::string& settings) { state_.emplace(init_state(json(settings))); }

  // Runs one item; returns the error records it wrote.
  std::string run(const std::string& item) {
    toolkit::StateStore store;
    toolkit::WorkQueue queue;
    StringWriter out, err;
    toolkit::Context ctx("id", "src", {}, store, queue, out, err);
    process_item(*state_, json(item), ctx);
    EXPECT_EQ(out.text, "");
    return err.text;
  }

  // An item that writes `row` (JSON text) to `name` in the scratch dir.
  std::string item(const std::string& name, const std::string& row) {
    return R"({"file":")" + dir_.path(name) + R"(","row":)" + row + "}";
  }

  // The closing step; returns what it wrote to standard error.
  std::string close() {
    FaultEnv env;
    std::string err;
    env.on_write = [&err](int fd, const void* buf, size_t n) -> std::optional<ssize_t> {
      if (fd != 2) return std::nullopt;
      err.append(static_cast<const char*>(buf), n);
      return n;
    };
    close_state(*state_);
    return err;
  }

  HashedFile& file(const std::string& name) {
    auto got = state_->pool.get(dir_.path(name), state_->open_options);
    EXPECT_TRUE(got.ok());
    return **got;
  }

  ScratchDir dir_;
  std::optional<ToolState> state_;
};

TEST_F(Processor, IndexAppendFailureLeavesTheRowUnrecorded) {
  start(R"({"flush_every":100,"flush_interval_ms":100000})");
  HashedFile& a = file("a");
  {
    FaultEnv env;
    env.on_write = [](int, const void*, size_t) -> std::optional<ssize_t> { return 0; };
    EXPECT_EQ(run(item("a", "1")),
              "{\"type\":\"error\",\"error\":\"sidecar write failed: failed to write whole buffer\","
              "\"input\":" + toolkit::to_json(json(item("a", "1"))) + ",\"id\":\"id\",\"src\":\"src\"}\n");
  }
  EXPECT_EQ(a.rows_written, 0u);
  EXPECT_EQ(a.entry_count(), 0u);
  EXPECT_EQ(a.content_bytes(), 2u);  // the row stays buffered and counted

  EXPECT_EQ(run(item("a", "1")), "");  // not a duplicate: written again
  EXPECT_EQ(a.rows_written, 1u);
  EXPECT_EQ(close(), "{\"type\":\"log\",\"level\":\"info\",\"msg\":\"sumspool: shutdown stats [(\\\"" +
                         dir_.path("a") + "\\\", 1, 0)]\"}\n");
  EXPECT_EQ(read_file(dir_.path("a")), "1\n1\n");
}

TEST_F(Processor, ContentWriteFailureCountsNothing) {
  start(R"({"flush_every":100})");
  EXPECT_EQ(run(item("a", "1")), "");
  FaultEnv env;
  env.on_write = [](int, const void*, size_t) -> std::optional<ssize_t> {
    errno = ENOSPC;
    return -1;
  };
  // A row too big for the buffer goes out at once, and fails.
  std::string big = "\"" + std::string(9000, 'x') + "\"";
  std::string err = run(item("a", big));
  EXPECT_NE(err.find("\"error\":\"content write failed: " + toolkit::os_error_text(ENOSPC) + "\""),
            std::string::npos)
      << err;
  HashedFile& a = file("a");
  EXPECT_EQ(a.rows_written, 1u);
  EXPECT_EQ(a.content_bytes(), 2u);
  EXPECT_EQ(a.entry_count(), 1u);
}

TEST_F(Processor, DuplicatesRefreshLastUseButNeverFlush) {
  start(R"({"flush_every":2,"flush_interval_ms":100000})");
  EXPECT_EQ(run(item("a", "{\"k\":1}")), "");
  HashedFile& a = file("a");
  auto first_use = a.last_used;
  EXPECT_EQ(run(item("a", "{\"k\":1}")), "");
  EXPECT_EQ(a.duplicates_skipped, 1u);
  EXPECT_EQ(a.rows_since_flush, 1u);
  EXPECT_FALSE(a.last_used < first_use);
  EXPECT_EQ(read_file(dir_.path("a")), "");  // still buffered
  EXPECT_EQ(run(item("a", "{\"k\":2}")), "");
  EXPECT_EQ(read_file(dir_.path("a")), "{\"k\":1}\n{\"k\":2}\n");
  EXPECT_EQ(a.rows_since_flush, 0u);
}

TEST_F(Processor, FlushEveryZeroFlushesEveryWrittenRow) {
  start(R"({"flush_every":0,"flush_interval_ms":100000})");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run(item("a", std::to_string(i))), "");
    EXPECT_EQ(read_file(dir_.path("a")).size(), 2u * (i + 1));
    EXPECT_EQ(read_file(dir_.path("a.hashidx")).size(), 22u + 8 * (i + 1));
  }
}

// The time rule counts whole milliseconds since the last flush: a row
// flushes once they reach flush_interval_ms, with a clock that stands still
// or even steps back counting as no time at all.
TEST_F(Processor, IntervalRuleFlushesOnceWholeMillisecondsReachTheLimit) {
  struct Case {
    const char* interval_ms;
    timespec opened, later;
    const char* content;  // after a row at `opened` and one at `later`
  };
  const Case cases[] = {
      {"5", {1, 0}, {1, 4999999}, ""},
      {"5", {1, 0}, {1, 5000000}, "1\n2\n"},
      {"5", {1, 999000000}, {2, 3999999}, ""},  // the nanoseconds borrow a second
      {"5", {1, 999000000}, {2, 4000000}, "1\n2\n"},
      {"1", {7, 0}, {6, 999999999}, ""},  // the clock stepped back
      {"0", {7, 0}, {6, 999999999}, "1\n2\n"},
      {"18446744073709551615", {0, 0}, {1000000000, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interval_ms) + " ms, " + std::to_string(c.later.tv_sec) + " s " +
                 std::to_string(c.later.tv_nsec) + " ns");
    ScratchDir dir;
    std::string path = dir.path("a");
    start(R"({"flush_every":1000,"idle_close_ms":18446744073709551615,"flush_interval_ms":)" +
          std::string(c.interval_ms) + "}");
    FaultEnv env;
    env.clock_now = c.opened;
    EXPECT_EQ(run(R"({"file":")" + path + R"(","row":1})"), "");
    env.clock_now = c.later;
    EXPECT_EQ(run(R"({"file":")" + path + R"(","row":2})"), "");
    EXPECT_EQ(read_file(path), c.content);
    state_.reset();
  }
}

// A flush that fails as the pool closes a file (eviction, idle close, the
// closing step) loses the rows buffered in it, and each such failure is
// reported once, naming the file; a failed flush of the flush rule keeps its
// rows for the next attempt and is not reported. The next run, with room on
// the disk again, finds the index out of step and writes the lost rows.
TEST_F(Processor, FlushFailureOfAClosedFileIsReportedOnce) {
  enum class Reported { kDuringTheRun, kAtTheClosingStep, kNever };
  struct Case {
    const char* name;
    std::string settings;
    const char* second_file;  // the first row goes to "a"
    Reported reported;
  };
  const Case cases[] = {
      {"eviction", R"({"max_open":1})", "b", Reported::kDuringTheRun},
      {"idle close", R"({"idle_close_ms":0})", "b", Reported::kDuringTheRun},
      {"closing step", "{}", "a", Reported::kAtTheClosingStep},
      {"flush rule", R"({"flush_every":1})", "a", Reported::kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string a = dir.path("a"), second = dir.path(c.second_file);
    auto item_for = [](const std::string& path, int row) {
      return R"({"file":")" + path + R"(","row":)" + std::to_string(row) + "}";
    };
    test_fakes::DiskFullEnv env(a);
    auto one_run = [&](bool full_after_first_row) {
      start(c.settings);
      env.stderr_text.clear();
      env.clock_now = timespec{1, 0};
      EXPECT_EQ(run(item_for(a, 1)), "");
      env.full = full_after_first_row;
      env.clock_now = timespec{1, 2000000};
      std::string during = run(item_for(second, 2));
      if (c.reported != Reported::kAtTheClosingStep) env.full = false;
      close_state(*state_);
      env.full = false;
      state_.reset();
      return during;
    };

    const std::string during = one_run(true);
    const std::string record = "{\"type\":\"log\",\"level\":\"error\",\"msg\":\"sumspool: flush failed for \\\"" +
                               a + "\\\": " + toolkit::os_error_text(ENOSPC) + "\"}\n";
    const bool one_file = c.second_file == std::string("a");
    const std::string stats = "{\"type\":\"log\",\"level\":\"info\",\"msg\":\"sumspool: shutdown stats [(\\\"" +
                              second + "\\\", " + (one_file ? "2" : "1") + ", 0)]\"}\n";
    EXPECT_EQ(during, c.reported == Reported::kDuringTheRun ? record : "");
    EXPECT_EQ(env.stderr_text, stats + (c.reported == Reported::kAtTheClosingStep ? record : ""));
    if (c.reported != Reported::kNever) {
      EXPECT_EQ(read_file(a), "");
    }

    one_run(false);
    const std::vector<std::string> rows_of_a = one_file ? std::vector<std::string>{"1", "2"}
                                                        : std::vector<std::string>{"1"};
    EXPECT_EQ(read_file(a), one_file ? "1\n2\n" : "1\n");
    EXPECT_EQ(read_file(a + ".hashidx"), sumspool_test::in_step_index(rows_of_a));
    if (!one_file) {
      EXPECT_EQ(read_file(second), "2\n");
    }
  }
}

// With hash_field the file is opened before the row is rendered: a known
// field hash is a duplicate without any rendering.
TEST_F(Processor, HashFieldOpensBeforeRendering) {
  write_file(dir_.path("c"), "5\n");
  start(R"({"hash_field":"id","format":"csv"})");
  EXPECT_EQ(run(item("c", R"({"id":5})")), "");
  EXPECT_EQ(file("c").duplicates_skipped, 1u);
  std::string err = run(item("c", R"({"id":6})"));
  EXPECT_NE(err.find("\"error\":\"serialize failed: csv format requires csv_columns setting\""),
            std::string::npos);
  EXPECT_EQ(file("c").rows_written, 0u);
}

std::string in_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find("@D"); at != std::string::npos; at = text.find("@D", at + dir.size()))
    text.replace(at, 2, dir);
  return text;
}

// The text processor writes and reports what the processor does for the
// same item given as its compact text, hash index and statistics included:
// strings with every escape the writer writes (which the transcoder may
// leave to the reader today), a target path and hash fields that need
// escapes, a field held as a string and as a number, rows that are not
// objects, duplicates. CSV it declines, having done nothing.
TEST(ProcessorText, TextAndValueFormsOfAnItemGiveTheSameBytes) {
  const std::vector<std::string> items = {
      R"({"file":"@D/a","row":{"id":1,"x":"q\"u\\o\nt\u0001e\u001f\b\f\r\t/é"}})",
      R"({"file":"@D/a","row":{"id":1,"x":"q\"u\\o\nt\u0001e\u001f\b\f\r\t/é"}})",
      R"({"file":"@D/a","row":{"x":[2],"id":"1","a\"b":{"k":null},"":"e"}})",
      R"({"file":"@D/b\"q\\","row":"a line\twith \"escapes\"\n and a second"})",
      R"({"file":"@D/b\"q\\","row":"a line\twith \"escapes\"\n and a second"})",
      R"({"file":"@D/b\"q\\","row":null})",
      R"({"file":"@D/a","row":[1,{"id":2}]})",
      R"({"file":7,"row":{"id":3,"x":"default"}})",
      R"({"row":{"id":3,"x":"default"}})",
      R"({"file":"@D/c","id":4})",
      R"("a bare string")",
      R"({"file":"","row":{"id":5}})",
  };
  const std::vector<std::string> settings_list = {
      R"({"default_file":"@D/default"})",
      R"({"default_file":"@D/default","format":"lines","hash":"blake2b"})",
      R"({"default_file":"@D/default","hash_field":"id"})",
      R"({"default_file":"@D/default","hash_field":"a\"b","format":"lines"})",
      R"({"default_file":"@D/default","hash_field":"","sidecar":false})",
      R"({"default_file":"@D/default","hash_field":"x","format":"lines","flush_every":0})",
      R"({"default_file":"@D/default","format":"csv","csv_columns":["id"],"hash_field":"id"})",
  };
  for (const std::string& settings : settings_list) {
    SCOPED_TRACE(settings);
    const bool declines = settings.find("\"csv\"") != std::string::npos;
    struct Run {
      std::string err;
      std::map<std::string, std::string> files;
    } runs[2];
    // Both forms in the same directory, emptied in between: the paths, and
    // so the pool's order in the statistics, are the same.
    ScratchDir dir;
    for (int text_form = 0; text_form < 2; ++text_form) {
      for (const auto& entry : std::filesystem::directory_iterator(dir.root())) std::filesystem::remove_all(entry);
      ToolState state = init_state(json(in_dir(settings, dir.root())));
      toolkit::StateStore store;
      toolkit::WorkQueue queue;
      StringWriter out, err;
      for (const std::string& text : items) {
        SCOPED_TRACE(text);
        toolkit::Context ctx("i", "s", {}, store, queue, out, err);
        const Value item = json(in_dir(text, dir.root()));
        if (text_form == 0) {
          process_item(state, item, ctx);
          continue;
        }
        const size_t err_before = err.text.size();
        const bool handled = process_item_text(state, toolkit::to_json(item), ctx);
        EXPECT_EQ(handled, !declines);
        if (!handled) {
          EXPECT_EQ(err.text.size(), err_before);
          process_item(state, item, ctx);
        }
      }
      EXPECT_EQ(out.text, "");
      {
        FaultEnv env;
        env.on_write = [&err](int fd, const void* buf, size_t n) -> std::optional<ssize_t> {
          if (fd != 2) return std::nullopt;
          err.text.append(static_cast<const char*>(buf), n);
          return n;
        };
        close_state(state);
      }
      runs[text_form].err = err.text;
      runs[text_form].files = test_support::files_below(dir.root());
    }
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(runs[1].files, runs[0].files);
    EXPECT_FALSE(runs[0].files.empty());
  }
}

}  // namespace
