// spool's processor called in-process the way the run loop calls it, with
// system calls that throw or fail: a processor that throws while it holds
// the state lock must leave later items and the closing step working, and
// lose no row; a flush that fails as a file is closed is reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "files_below.h"
#include "spool.h"
#include "string_writer.h"
#include "sys_fakes.h"
#include "toolkit/json.h"
#include "toolkit/sys.h"

namespace {

namespace fs = std::filesystem;
using toolkit::Value;

using test_support::StringWriter;

// Throws from the next open or the next write to a file, once each, when armed.
class ThrowingEnv : public toolkit::sys::Env {
 public:
  ThrowingEnv() { toolkit::sys::set_env_for_testing(this); }
  ~ThrowingEnv() override { toolkit::sys::set_env_for_testing(nullptr); }
  int open(const char* path, int flags, mode_t mode) override {
    if (throw_on_open) {
      throw_on_open = false;
      throw std::runtime_error("open blew up");
    }
    return Env::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (throw_on_write && fd > 2) {
      throw_on_write = false;
      throw std::runtime_error("write blew up");
    }
    return Env::write(fd, buf, n);
  }
  bool throw_on_open = false;
  bool throw_on_write = false;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SpoolProcessor, ThrowWhileHoldingTheStateLockLosesNothing) {
  char tmpl[] = "/tmp/spool_processor_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string a = (dir / "a.ndjson").string();
  const std::string b = (dir / "b.ndjson").string();
  const Value settings = *toolkit::parse_json(R"({"flush_every":2,"flush_interval_ms":100000})");

  ThrowingEnv env;
  toolkit::StateStore store;
  toolkit::WorkQueue queue;
  StringWriter out, err;
  // What the run loop does with one item: call, and turn a throw into a report.
  auto feed = [&](const std::string& file, int row) -> bool {
    toolkit::Context ctx("", "", {}, store, queue, out, err);
    toolkit::Map item;
    item.insert("file", Value(file));
    item.insert("row", Value(row));
    try {
      spool::process(Value(std::move(item)), settings, ctx);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };

  EXPECT_TRUE(feed(a, 1));  // buffered in a
  env.throw_on_open = true;
  EXPECT_FALSE(feed(b, 2));  // throws inside the pool's open of b
  EXPECT_TRUE(feed(b, 3));   // b opens now; buffered
  env.throw_on_write = true;
  EXPECT_FALSE(feed(a, 4));  // a's second row: the flush throws, the bytes stay buffered
  EXPECT_TRUE(feed(b, 5));   // b's second row flushes b
  EXPECT_EQ(read_file(a), "");
  EXPECT_EQ(read_file(b), "3\n5\n");

  spool::close_files();
  EXPECT_EQ(read_file(a), "1\n4\n");
  EXPECT_EQ(read_file(b), "3\n5\n");
  EXPECT_EQ(err.text, "");
  EXPECT_EQ(out.text, "");
  fs::remove_all(dir);
}

// A flush that fails as the pool closes a file (eviction, idle close, the
// closing step) loses the rows buffered in it, and each such failure is
// reported once, naming the file; a failed flush of the flush rule keeps its
// rows for the next attempt and is not reported.
TEST(SpoolProcessor, FlushFailureOfAClosedFileIsReportedOnce) {
  enum class Reported { kDuringTheRun, kAtTheClosingStep, kNever };
  struct Case {
    const char* name;
    std::string settings;
    const char* second_file;  // the first row goes to "a"
    Reported reported;
    const char* content_of_a;
  };
  const Case cases[] = {
      {"eviction", R"({"max_open":1})", "b", Reported::kDuringTheRun, ""},
      {"idle close", R"({"idle_close_ms":0})", "b", Reported::kDuringTheRun, ""},
      {"closing step", "{}", "a", Reported::kAtTheClosingStep, ""},
      {"flush rule", R"({"flush_every":1})", "a", Reported::kNever, "1\n2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/spool_processor_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string a = (dir / "a").string(), second = (dir / c.second_file).string();
    test_fakes::DiskFullEnv env(a);
    spool::ToolState state = spool::init_state(*toolkit::parse_json(c.settings));
    toolkit::StateStore store;
    toolkit::WorkQueue queue;
    StringWriter out, err;
    auto feed = [&](const std::string& file, int row) {
      toolkit::Context ctx("", "", {}, store, queue, out, err);
      toolkit::Map item;
      item.insert("file", Value(file));
      item.insert("row", Value(row));
      spool::process_item(state, Value(std::move(item)), ctx);
    };

    env.clock_now = timespec{1, 0};
    feed(a, 1);
    env.full = true;
    env.clock_now = timespec{1, 2000000};
    feed(second, 2);
    if (c.reported != Reported::kAtTheClosingStep) env.full = false;
    spool::close_state(state);

    const std::string record = "{\"type\":\"log\",\"level\":\"error\",\"msg\":\"spool: flush failed for \\\"" +
                               a + "\\\": " + toolkit::os_error_text(ENOSPC) + "\"}\n";
    EXPECT_EQ(err.text, c.reported == Reported::kDuringTheRun ? record : "");
    EXPECT_EQ(env.stderr_text, c.reported == Reported::kAtTheClosingStep ? record : "");
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(read_file(a), c.content_of_a);
    fs::remove_all(dir);
  }
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The text processor writes, reports and emits what the processor does for
// the same item, given as its compact text: strings with every escape the
// writer writes (which the transcoder may leave to the reader today), a
// target path that needs escapes, rows of every kind, failures. CSV it
// declines, having done nothing.
TEST(SpoolProcessor, TextAndValueFormsOfAnItemGiveTheSameBytes) {
  const std::vector<std::string> items = {
      R"({"file":"@D/a","row":{"s":"q\"u\\o\nt\u0001e\u001f\b\f\r\t/","n":[1,2.5,-0.0,1e300]}})",
      R"({"file":"@D/a","row":"a line\twith \"escapes\"\n and a second"})",
      R"({"file":"@D/b\"q\\","row":null})",
      R"({"file":"@D/a","row":[{"file":"@D/no"},"/data/out/x"]})",
      R"({"file":"@D/é 東","row":{"row":1,"file":2}})",
      R"({"file":5,"row":"to the default file"})",
      R"({"row":{"a":"/data/out"}})",
      R"({"file":"@D/a"})",
      R"("a bare string")",
      R"([1,"two"])",
      R"(null)",
      R"({"file":"","row":1})",
      R"({"file":"@D/missing/dir/c","row":1})",
  };
  const std::vector<std::string> settings_list = {
      R"({"default_file":"@D/default"})",
      R"({"default_file":"@D/default","format":"lines","mkdir":false})",
      R"({"default_file":"@D/default","pass_through":true,"flush_every":1})",
      R"({"default_file":"@D/default","format":"lines","pass_through":true})",
      R"({"default_file":"@D/default","format":"csv","csv_columns":["s"]})",
      R"({"default_file":"@D/default","format":"Lines"})",
  };
  const toolkit::Dirs dirs = {{"output", "/data/out"}};
  for (const std::string& settings : settings_list) {
    SCOPED_TRACE(settings);
    const bool declines =
        settings.find("\"csv\"") != std::string::npos || settings.find("Lines") != std::string::npos;
    struct Run {
      std::string out, err;
      std::map<std::string, std::string> files;
    } runs[2];
    for (int text_form = 0; text_form < 2; ++text_form) {
      char tmpl[] = "/tmp/spool_processor_test.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      const std::string dir = tmpl;
      spool::ToolState state = spool::init_state(*toolkit::parse_json(replace_all(settings, "@D", dir)));
      toolkit::StateStore store;
      toolkit::WorkQueue queue;
      StringWriter out, err;
      for (const std::string& text : items) {
        SCOPED_TRACE(text);
        toolkit::Context ctx("i", "s", dirs, store, queue, out, err);
        Value item = *toolkit::parse_json(replace_all(text, "@D", dir));
        if (text_form == 0) {
          spool::process_item(state, std::move(item), ctx);
          continue;
        }
        const size_t out_before = out.text.size(), err_before = err.text.size();
        const bool handled = spool::process_item_text(state, toolkit::to_json(item), ctx);
        EXPECT_EQ(handled, !declines);
        if (!handled) {
          EXPECT_EQ(out.text.size(), out_before);
          EXPECT_EQ(err.text.size(), err_before);
          spool::process_item(state, std::move(item), ctx);
        }
      }
      spool::close_state(state);
      // The two runs differ in their directory only.
      runs[text_form].out = replace_all(out.text, dir, "@D");
      runs[text_form].err = replace_all(err.text, dir, "@D");
      for (auto& [path, bytes] : test_support::files_below(dir))
        runs[text_form].files[path] = replace_all(bytes, dir, "@D");
      fs::remove_all(dir);
    }
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(runs[1].files, runs[0].files);
    const bool unknown_format = settings.find("Lines") != std::string::npos;
    EXPECT_EQ(runs[0].files.empty(), unknown_format);
  }
}

}  // namespace
