// Every tool started with standard output, standard error or both closed:
// what goes to a closed stream is lost, the other stream carries exactly what
// it carries when nothing is closed, and no file receives a stray record.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kDirVars = {"QOV_INPUT", "QOV_OUTPUT", "QOV_CONFIGS",
                                           "QOV_STORAGE", "QOV_TEMP", "QOV_SESSION"};

std::string item(const std::string& v) { return "{\"t\":\"d\",\"v\":" + v + "}\n"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file below `dir`, by relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path());
  return files;
}

struct ToolCase {
  const char* program;
  std::string settings;
  std::string input;
  // Made once beside the run directories; items name it through "../".
  std::function<void(const fs::path&)> fixture;
  // Files each run must leave in its directory, exactly.
  std::map<std::string, std::string> expected_files;
};

struct Closed {
  const char* name;
  bool stdout_closed;
  bool stderr_closed;
};

class ClosedStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/closed_streams_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Outcome {
    test_support::RunResult result;
    std::map<std::string, std::string> files;
  };

  // One run in a fresh directory of its own.
  Outcome run(const ToolCase& c, bool stdout_closed, bool stderr_closed) {
    fs::path cwd = dir_ / ("run" + std::to_string(runs_++));
    fs::create_directory(cwd);
    test_support::RunOptions o;
    o.args = {c.settings};
    o.unset_env = kDirVars;
    o.cwd = cwd.string();
    o.stdin_data = c.input;
    o.close_stdout = stdout_closed;
    o.close_stderr = stderr_closed;
    Outcome outcome{test_support::run_program(c.program, o), {}};
    outcome.files = files_below(cwd);
    return outcome;
  }

  fs::path dir_;
  int runs_ = 0;
};

TEST_F(ClosedStreams, NothingMeantForAStreamLandsInAFile) {
  const std::vector<ToolCase> tools = {
      // Both files are opened while stdout or stderr may be free, and the
      // write_mode warning goes straight to standard error.
      {SPOOL_PATH, R"({"pass_through":true,"write_mode":"Truncate"})",
       item(R"({"file":"a.ndjson","row":{"x":1}})") + item(R"({"file":"b.ndjson","row":{"x":2}})") +
           item(R"({"file":"a.ndjson","row":{"x":3}})"),
       [](const fs::path&) {},
       {{"a.ndjson", "{\"x\":1}\n{\"x\":3}\n"}, {"b.ndjson", "{\"x\":2}\n"}}},
      // The content file and then its index; the statistics line at the end.
      {SUMSPOOL_PATH, R"({"write_mode":"Truncate"})",
       item(R"({"file":"a.ndjson","row":{"x":1}})") + item(R"({"file":"a.ndjson","row":{"x":1}})") +
           item(R"({"file":"a.ndjson","row":{"x":2}})"),
       [](const fs::path&) {},
       {{"a.ndjson", "{\"x\":1}\n{\"x\":2}\n"}}},
      {INGEST_PATH, R"({"format":"lines"})", item(R"({"path":"../f.txt"})"),
       [](const fs::path& d) { std::ofstream(d / "f.txt") << "one\ntwo\n"; }, {}},
      {DIRPROBE_PATH, "{}", item(R"({"path":"../tree"})") + item(R"({"path":"../missing"})"),
       [](const fs::path& d) {
         fs::create_directories(d / "tree/sub");
         std::ofstream(d / "tree/sub/f.txt") << "abc";
       },
       {}},
  };
  const Closed closures[] = {{"stdout", true, false}, {"stderr", false, true}, {"both", true, true}};
  for (const ToolCase& tool : tools) {
    SCOPED_TRACE(tool.program);
    tool.fixture(dir_);
    const Outcome open = run(tool, false, false);
    ASSERT_EQ(open.result.exit_code, 0);
    ASSERT_FALSE(open.result.err.empty());
    for (const auto& [name, bytes] : tool.expected_files) EXPECT_EQ(open.files.at(name), bytes) << name;

    for (const Closed& closed : closures) {
      SCOPED_TRACE(closed.name);
      const Outcome got = run(tool, closed.stdout_closed, closed.stderr_closed);
      EXPECT_EQ(got.result.exit_code, 0);
      EXPECT_EQ(got.result.out, closed.stdout_closed ? "" : open.result.out);
      EXPECT_EQ(got.result.err, closed.stderr_closed ? "" : open.result.err);
      EXPECT_EQ(got.files, open.files);
    }
  }
}

}  // namespace
