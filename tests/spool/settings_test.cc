// Reading the writer settings leniently, and the write_mode warning line.
#include "writer_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/json.h"
#include "toolkit/sys.h"

namespace {

using spool::Settings;
using spool::WriteMode;
using toolkit::Value;

// Keeps what is written to standard error instead of writing it.
class StderrCapture : public toolkit::sys::Env {
 public:
  // The replacement is process-wide and lasts as long as this object, so its scope must cover just
  // the calls whose output is to be caught.
  StderrCapture() { toolkit::sys::set_env_for_testing(this); }
  ~StderrCapture() override { toolkit::sys::set_env_for_testing(nullptr); }
  // Returns the full length so that the caller sees a complete write and has nothing left to
  // retry. Other descriptors still go to the real system call.
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (fd != 2) return Env::write(fd, buf, n);
    writes.emplace_back(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  // One element per write call, so the size also tells how many calls a message took.
  std::vector<std::string> writes;
};

// Parses before the capture starts, so a parse failure is reported normally. The captured writes
// must be copied out before return, because the capture ends with this scope.
Settings read(const std::string& text, std::vector<std::string>* warnings = nullptr) {
  auto parsed = toolkit::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  StderrCapture capture;
  Settings s = spool::read_settings(parsed.ok() ? *parsed : Value());
  if (warnings != nullptr) *warnings = capture.writes;
  return s;
}

// Pins each default value, so a changed default has to be changed here too.
void expect_defaults(const Settings& s) {
  EXPECT_EQ(s.default_file, "out.ndjson");
  EXPECT_EQ(s.format, "ndjson");
  EXPECT_EQ(s.max_open, 32u);
  EXPECT_TRUE(s.idle_close_ms == 30000);
  EXPECT_EQ(s.flush_every, 1000u);
  EXPECT_TRUE(s.flush_interval_ms == 1000);
  EXPECT_TRUE(s.mkdir);
  EXPECT_EQ(s.write_mode, WriteMode::kAppend);
  EXPECT_TRUE(s.csv_columns.empty());
  EXPECT_FALSE(s.pass_through);
}

// An array holding a settings object is not unwrapped: max_open stays 32 even though the inner
// object says 1.
TEST(WriterSettings, AnythingButAnObjectGivesEveryDefaultSilently) {
  for (const char* text : {"[]", "[{\"max_open\":1}]", "\"write_mode\"", "null", "7", "{}"}) {
    SCOPED_TRACE(text);
    std::vector<std::string> warnings;
    expect_defaults(read(text, &warnings));
    EXPECT_TRUE(warnings.empty());
  }
}

TEST(WriterSettings, WrongKindsKeepTheDefault) {
  // Numbers must be written as non-negative integers: 2.0 and 1e3 are refused although their
  // values are whole. Keys are case-sensitive, so MAX_OPEN is ignored.
  expect_defaults(read(R"({"default_file":7,"format":null,"max_open":-1,"idle_close_ms":2.0,
      "flush_every":"8","flush_interval_ms":1e3,"mkdir":"false","write_mode":true,
      "csv_columns":"a,b","pass_through":1,"MAX_OPEN":3})"));
  // 18446744073709551616 is 2 to the 64th, one more than an unsigned 64-bit integer can hold, so
  // max_open falls back to 32.
  expect_defaults(read(R"({"max_open":18446744073709551616,"flush_every":-0,"write_mode":null})"));
}

TEST(WriterSettings, AcceptedValuesAreTaken) {
  // Zeros, an empty file name and an unknown format are kept as given; a bad format only fails
  // later, when a row is rendered. Non-string entries of csv_columns are dropped one by one, while
  // order and repeats stay: a, b, a.
  Settings s = read(R"({"default_file":"","format":"NDJSON","max_open":0,"idle_close_ms":0,
      "flush_every":0,"flush_interval_ms":18446744073709551615,"mkdir":false,
      "write_mode":"truncate","csv_columns":["a",1,"b",null,"a",["c"]],"pass_through":true})");
  EXPECT_EQ(s.default_file, "");
  EXPECT_EQ(s.format, "NDJSON");
  EXPECT_EQ(s.max_open, 0u);
  EXPECT_TRUE(s.idle_close_ms == 0);
  EXPECT_EQ(s.flush_every, 0u);
  EXPECT_TRUE(s.flush_interval_ms == UINT64_MAX);
  EXPECT_FALSE(s.mkdir);
  EXPECT_EQ(s.write_mode, WriteMode::kTruncate);
  EXPECT_EQ(s.csv_columns, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(s.pass_through);
  EXPECT_EQ(read(R"({"write_mode":"append"})").write_mode, WriteMode::kAppend);
}

TEST(WriterSettings, UnknownWriteModeStringWarnsOnceAndAppends) {
  struct Case {
    std::string settings;
    std::string line;  // "" for no warning
  };
  // Picks up right after the closing quote of the echoed mode, so each case spells out only the
  // part that varies.
  const std::string tail = ": must be 'append' or 'truncate'; defaulting to 'append'\"}\n";
  // The mode is echoed with JSON escaping, which the case with a quote, a backslash and a newline
  // exercises. Only strings can warn; null and an array fall back to append silently.
  const std::vector<Case> cases = {
      {R"({"write_mode":"TRUNCATE"})",
       "{\"type\":\"log\",\"level\":\"warn\",\"msg\":\"unknown write_mode 'TRUNCATE'" + tail},
      {R"({"write_mode":""})", "{\"type\":\"log\",\"level\":\"warn\",\"msg\":\"unknown write_mode ''" + tail},
      {R"({"write_mode":"a\"b\\c\n"})",
       "{\"type\":\"log\",\"level\":\"warn\",\"msg\":\"unknown write_mode 'a\\\"b\\\\c\\n'" + tail},
      {R"({"write_mode":"Append"})", "{\"type\":\"log\",\"level\":\"warn\",\"msg\":\"unknown write_mode 'Append'" + tail},
      {R"({"write_mode":null})", ""},
      {R"({"write_mode":["truncate"]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    std::vector<std::string> warnings;
    EXPECT_EQ(read(c.settings, &warnings).write_mode, WriteMode::kAppend);
    if (c.line.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      // Has to be fatal, since the next line reads the first element.
      ASSERT_EQ(warnings.size(), 1u);  // one line, one write call
      EXPECT_EQ(warnings[0], c.line);
      EXPECT_TRUE(toolkit::parse_json(warnings[0]).ok());
    }
  }
}

}  // namespace
