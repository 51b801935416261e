// spool end to end: the real binary in a scratch directory, its standard
// streams compared byte for byte and its output files read back.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunOptions;
using test_support::RunResult;

// options() strips these from the child's environment, so values exported in the shell that runs
// the tests cannot change how paths expand. PassThroughEmitsWrittenItemsOnly sets QOV_OUTPUT
// itself through env.
const std::vector<std::string> kDirVars = {"QOV_INPUT", "QOV_OUTPUT", "QOV_CONFIGS",
                                           "QOV_STORAGE", "QOV_TEMP", "QOV_SESSION"};

// Pastes v in as raw JSON and id and src between quotes without escaping, so callers pass valid
// JSON and plain ids. envelope("1") gives {"t":"d","id":"","src":"","v":1} and a newline. The
// pass-through test also uses it as the expected stdout, so the key order matters.
std::string envelope(const std::string& v, const std::string& id = "", const std::string& src = "") {
  return "{\"t\":\"d\",\"id\":\"" + id + "\",\"src\":\"" + src + "\",\"v\":" + v + "}\n";
}

// Expected on stderr for an item before its processing. Its size() doubles as the byte count to
// wait for, but seeing it does not yet prove that the row was handled.
std::string input_record(const std::string& id = "", const std::string& src = "") {
  return "{\"type\":\"input\",\"id\":\"" + id + "\",\"src\":\"" + src + "\"}\n";
}

// Follows the input record when pass_through is on and the row was written, which makes it the
// stronger signal to wait for.
std::string trace_record(const std::string& id = "", const std::string& src = "") {
  return "{\"type\":\"trace\",\"id\":\"" + id + "\",\"src\":\"" + src +
         "\",\"labels\":{},\"channel\":\"data\"}\n";
}

// input is raw JSON, while error goes between quotes unescaped, so a message holding a quote or a
// backslash would have to come already escaped.
std::string error_record(const std::string& error, const std::string& input,
                         const std::string& id = "", const std::string& src = "") {
  return "{\"type\":\"error\",\"error\":\"" + error + "\",\"input\":" + input + ",\"id\":\"" + id +
         "\",\"src\":\"" + src + "\"}\n";
}

// Starts right after the quoted write_mode value and closes both the JSON string and the record,
// so the caller supplies everything up to that point.
const std::string kWarningTail = ": must be 'append' or 'truncate'; defaulting to 'append'\"}\n";

class SpoolTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's, so the template has to be a writable array and not
  // a pointer to a literal. A new directory per test keeps files() and file() free of another
  // test's output.
  void SetUp() override {
    char tmpl[] = "/tmp/spool_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The settings are the program's single argument, and the working directory is the scratch one,
  // so relative names such as out.ndjson land where file() looks. Tests that must look at files
  // while spool still runs pass this to Child instead of calling run().
  RunOptions options(const std::string& settings) {
    RunOptions o;
    o.args = {settings};
    o.unset_env = kDirVars;
    o.cwd = dir_.string();
    return o;
  }

  // Returns after the program has ended, so the closing step has run and the files can be read.
  // Exit code 0 is expected even for runs whose items fail, since such failures are reported on
  // stderr. It only reads dir_, which lets several threads call it at once.
  RunResult run(const std::string& settings, const std::string& input) {
    RunOptions o = options(settings);
    o.stdin_data = input;
    RunResult r = test_support::run_program(SPOOL_PATH, o);
    EXPECT_EQ(r.exit_code, 0);
    return r;
  }

  // A missing file reads as "", just like an empty one. Where the difference matters, the test
  // must check files() too.
  std::string file(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
  // the text is in place before spool starts.
  void put(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // Names are relative to dir_ and sorted, because directory iteration has no defined order.
  // Directories are left out, so an empty one created by spool would not show here.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir_).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(SpoolTest, NdjsonRowsReachTheirFiles) {
  RunResult r = run("{}", envelope("\"plain \\\"q\\\"\"") +                      // v itself is the row
                              envelope(R"({"file":7,"row":1})") +                 // not a string: default file
                              envelope(R"({"file":"obj.ndjson","k":[1,2.0]})") +  // no row: the whole item
                              envelope(R"({"file":"obj.ndjson","row":null})") +
                              envelope(R"({"file":"d/e/f.ndjson","row":{"b":1e2,"a":"\u00e9"}})"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, input_record() + input_record() + input_record() + input_record() + input_record());
  // d/e did not exist before: with default settings spool creates missing parent directories.
  EXPECT_EQ(files(), (std::vector<std::string>{"d/e/f.ndjson", "obj.ndjson", "out.ndjson"}));
  // Two items reach the default file: the bare string, written as JSON with its quotes escaped,
  // and the row whose "file" is the number 7.
  EXPECT_EQ(file("out.ndjson"), "\"plain \\\"q\\\"\"\n1\n");
  EXPECT_EQ(file("obj.ndjson"), "{\"file\":\"obj.ndjson\",\"k\":[1,2.0]}\nnull\n");
  EXPECT_EQ(file("d/e/f.ndjson"), "{\"b\":100.0,\"a\":\"\xC3\xA9\"}\n");
}

TEST_F(SpoolTest, LinesRowsAreBareStrings) {
  run(R"({"format":"lines"})", envelope("\"bare \\\"q\\\"\"") + envelope(R"({"row":null})") +
                                   envelope(R"({"row":"two\nlines"})") + envelope(R"({"row":""})") +
                                   envelope(R"({"row":{"x":"y"}})"));
  // Strings lose their quotes and escapes, so the row with an inner newline takes two lines and
  // the empty string leaves a blank one. Rows of other kinds are still written as JSON.
  EXPECT_EQ(file("out.ndjson"), "bare \"q\"\nnull\ntwo\nlines\n\n{\"x\":\"y\"}\n");
}

TEST_F(SpoolTest, CsvRowsAreRecordsWithoutHeader) {
  run(R"({"format":"csv","csv_columns":["a","b"],"default_file":"t.csv"})",
      envelope(R"({"row":{"a":1,"b":"x,y"}})") + envelope(R"({"row":{"b":"q\"","c":3}})") +
          envelope(R"({"row":{}})") + envelope(R"({"row":{"a":[1,"z"],"b":1.0}})"));
  // Row by row: "x,y" is quoted for its comma; the missing a is an empty field, the quote in b is
  // doubled and the unlisted c is dropped; an empty object gives just the comma; the list becomes
  // its JSON text, quoted.
  EXPECT_EQ(file("t.csv"), "1,\"x,y\"\n,\"q\"\"\"\n,\n\"[1,\"\"z\"\"]\",1.0\n");
}

TEST_F(SpoolTest, FailuresAreReportedWithTheWholeItem) {
  struct Case {
    std::string settings;
    std::string item;
    std::string error;
  };
  // An empty name fails with the same error as a missing directory, so three of the cases share
  // this text.
  const std::string enoent = "open failed: No such file or directory (os error 2)";
  const std::vector<Case> cases = {
      {"{}", R"({"file":"","row":1})", enoent},
      {R"({"default_file":""})", R"({"row":1})", enoent},
      {R"({"mkdir":false})", R"({"file":"missing/x.ndjson","row":1})", enoent},
      {"{}", R"({"file":"a\u0000b","row":1})", "open failed: file name contained an unexpected NUL byte"},
      {R"({"format":"NDJSON"})", R"({"row":1})", "serialize failed: unknown format 'NDJSON'"},
      {R"({"format":"csv"})", R"({"row":{"a":1}})", "serialize failed: csv format requires csv_columns setting"},
      {R"({"format":"csv","csv_columns":["a"]})", R"({"row":[1]})",
       "serialize failed: csv format expects row to be an object"},
      {R"({"format":"csv","csv_columns":["a"]})", R"("text")",
       "serialize failed: csv format expects row to be an object"},
      // /dev/full takes the open; a row too big for the buffer is written at once and fails.
      {R"({"pass_through":true})", R"({"file":"/dev/full","row":")" + std::string(9000, 'x') + "\"}",
       "write failed: No space left on device (os error 28)"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters because one case holds a 9000-character row.
    SCOPED_TRACE(c.settings + " " + c.item.substr(0, 60));
    RunResult r = run(c.settings, envelope(c.item, "the-id", "the-src"));
    EXPECT_EQ(r.out, "");
    // The input record still comes first, and the error record carries the item's id and src along
    // with the item as it was sent.
    EXPECT_EQ(r.err, input_record("the-id", "the-src") + error_record(c.error, c.item, "the-id", "the-src"));
    // The cases share one directory, so a file left behind by any of them would fail this check.
    // It also shows that a row that cannot be rendered never gets as far as creating its file.
    EXPECT_EQ(files(), std::vector<std::string>{});
  }
}

// /dev/full takes the open and the small row, and fails the flush: as the
// file is evicted and at the closing step, the lost rows are reported.
TEST_F(SpoolTest, FlushFailureOfAClosedFileIsReported) {
  // The path is quoted inside a JSON string, hence the escaped quotes around it.
  const std::string record =
      "{\"type\":\"log\",\"level\":\"error\",\"msg\":\"spool: flush failed for \\\"/dev/full\\\": "
      "No space left on device (os error 28)\"}\n";
  // With one file allowed, row 2 evicts /dev/full and row 3 evicts b.ndjson, so /dev/full is
  // closed twice: once by eviction and once at the end.
  RunResult r = run(R"({"max_open":1})", envelope(R"({"file":"/dev/full","row":1})") +
                                            envelope(R"({"file":"b.ndjson","row":2})") +
                                            envelope(R"({"file":"/dev/full","row":3})"));
  // The first failure comes after the second input record, since opening b.ndjson caused it. The
  // last one follows all input, from the closing step.
  EXPECT_EQ(r.err, input_record() + input_record() + record + input_record() + record);
  EXPECT_EQ(file("b.ndjson"), "2\n");
}

TEST_F(SpoolTest, RowThatCannotBeRenderedClosesAndEvictsNothing) {
  test_support::Child child(
      SPOOL_PATH, options(R"({"format":"csv","csv_columns":["x"],"max_open":1,"idle_close_ms":0})"));
  child.write_stdin(envelope(R"({"file":"a.csv","row":{"x":1}})"));
  // The input record precedes the processing of the row, so the pause below also gives the row
  // time to reach the buffer.
  ASSERT_TRUE(child.wait_for_err_bytes(input_record().size(), 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a.csv is idle by now
  const std::string bad = R"({"file":"b.csv","row":[1]})";
  child.write_stdin(envelope(bad));
  const std::string err = input_record() + input_record() +
                          error_record("serialize failed: csv format expects row to be an object", bad);
  // Waiting for the error record proves that the bad item is finished before a.csv is inspected.
  ASSERT_TRUE(child.wait_for_err_bytes(err.size(), 10000));
  // Neither an idle close nor an eviction flushed a.csv's buffered row.
  EXPECT_EQ(file("a.csv"), "");
  // a.csv was created when it was opened, though its row is still buffered; b.csv was never
  // opened.
  EXPECT_EQ(files(), std::vector<std::string>{"a.csv"});
  child.close_stdin();
  RunResult r = child.wait();
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(file("a.csv"), "1\n");
}

// With pass_through on, an item's trace record shows that its row has been
// written and the flush rule has run.
TEST_F(SpoolTest, FlushRuleByRowCount) {
  struct Case {
    std::string settings;
    bool flushed_at_once;
  };
  // A single row satisfies a count of 0 or 1 but not 2, and an interval of 0 has passed at once.
  // The defaults hold the row back.
  const std::vector<Case> cases = {
      {R"({"pass_through":true,"flush_every":0})", true},
      {R"({"pass_through":true,"flush_every":1})", true},
      {R"({"pass_through":true,"flush_interval_ms":0})", true},
      {R"({"pass_through":true,"flush_every":2})", false},
      {R"({"pass_through":true})", false},
  };
  const size_t per_item = input_record().size() + trace_record().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // The cases share a directory and spool appends by default, so the previous case's row would
    // otherwise still be there.
    fs::remove(dir_ / "out.ndjson");
    test_support::Child child(SPOOL_PATH, options(c.settings));
    child.write_stdin(envelope(R"({"row":1})"));
    ASSERT_TRUE(child.wait_for_err_bytes(per_item, 10000));
    EXPECT_EQ(file("out.ndjson"), c.flushed_at_once ? "1\n" : "");
    child.close_stdin();
    child.wait();
    // Reading exactly one row also shows that the closing step does not write a flushed row again.
    EXPECT_EQ(file("out.ndjson"), "1\n");
  }
}

TEST_F(SpoolTest, DefaultsFlushAtTheThousandthRow) {
  test_support::Child child(SPOOL_PATH, options(R"({"pass_through":true})"));
  const size_t per_item = input_record().size() + trace_record().size();
  std::string first;
  // One row short of the threshold. The rows are tiny, 1998 bytes in total, so that a full buffer
  // does not cause a write before the row count does.
  for (int i = 0; i < 999; ++i) first += envelope(R"({"row":7})");
  child.write_stdin(first);
  ASSERT_TRUE(child.wait_for_err_bytes(999 * per_item, 20000));
  EXPECT_EQ(file("out.ndjson"), "");
  child.write_stdin(envelope(R"({"row":7})"));
  // The byte count runs from the start of stderr, not from the previous wait, hence 1000 items and
  // not 1.
  ASSERT_TRUE(child.wait_for_err_bytes(1000 * per_item, 10000));
  std::string all;
  for (int i = 0; i < 1000; ++i) all += "7\n";
  // Read while the child still runs, so the rows got here through the flush rule and not the
  // closing step. The row that triggered the flush is included.
  EXPECT_EQ(file("out.ndjson"), all);
  child.close_stdin();
  child.wait();
}

TEST_F(SpoolTest, RowArrivingAfterTheIntervalFlushesItselfToo) {
  test_support::Child child(SPOOL_PATH, options(R"({"pass_through":true,"flush_interval_ms":300})"));
  const size_t per_item = input_record().size() + trace_record().size();
  child.write_stdin(envelope(R"({"row":1})"));
  ASSERT_TRUE(child.wait_for_err_bytes(per_item, 10000));
  EXPECT_EQ(file("out.ndjson"), "");
  // Longer than the 300 ms interval, so the next row finds it expired.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  child.write_stdin(envelope(R"({"row":2})"));
  ASSERT_TRUE(child.wait_for_err_bytes(2 * per_item, 10000));
  // The second row is written before the flush rule is applied, so one flush carries both.
  EXPECT_EQ(file("out.ndjson"), "1\n2\n");
  child.close_stdin();
  child.wait();
}

TEST_F(SpoolTest, IdleFilesAreClosedBeforeTheTargetIsOpened) {
  test_support::Child child(SPOOL_PATH, options(R"({"pass_through":true,"idle_close_ms":0})"));
  const size_t per_item = input_record().size() + trace_record().size();
  // items_done counts all items sent so far, since the wait is on the total length of stderr.
  auto send = [&](const std::string& item, size_t items_done) {
    child.write_stdin(envelope(item));
    ASSERT_TRUE(child.wait_for_err_bytes(items_done * per_item, 10000));
  };
  send(R"({"file":"a.ndjson","row":1})", 1);
  send(R"({"file":"b.ndjson","row":2})", 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  send(R"({"file":"a.ndjson","row":3})", 3);  // both idle: closed, then a opened again
  // Row 3 is missing because a.ndjson was reopened and holds it in its buffer. Whether a.ndjson
  // was already idle at the second item makes no difference to these contents.
  EXPECT_EQ(file("a.ndjson"), "1\n");
  EXPECT_EQ(file("b.ndjson"), "2\n");
  child.close_stdin();
  child.wait();
  EXPECT_EQ(file("a.ndjson"), "1\n3\n");
}

TEST_F(SpoolTest, TruncateEmptiesAFileOnItsFirstOpenOnly) {
  // Old content makes a truncating open visible: it must vanish once, and the rows written later
  // must not.
  put("a.ndjson", "old\n");
  put("b.ndjson", "old\n");
  // With one file open at a time every item evicts the other file.
  run(R"({"write_mode":"truncate","max_open":0})",
      envelope(R"({"file":"a.ndjson","row":1})") + envelope(R"({"file":"b.ndjson","row":2})") +
          envelope(R"({"file":"a.ndjson","row":3})"));
  // The first open dropped "old"; the reopening for row 3, after b.ndjson had evicted the file,
  // kept row 1.
  EXPECT_EQ(file("a.ndjson"), "1\n3\n");
  EXPECT_EQ(file("b.ndjson"), "2\n");

  // After an idle close the reopened file is appended to as well.
  test_support::Child child(SPOOL_PATH, options(R"({"write_mode":"truncate","idle_close_ms":0})"));
  child.write_stdin(envelope(R"({"file":"a.ndjson","row":4})"));
  ASSERT_TRUE(child.wait_for_err_bytes(input_record().size(), 10000));
  // Idle means more whole milliseconds than the limit of 0, so a file used less than 1 ms ago
  // would stay open.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  child.write_stdin(envelope(R"({"file":"b.ndjson","row":5})"));  // closes a.ndjson, idle
  ASSERT_TRUE(child.wait_for_err_bytes(2 * input_record().size(), 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  child.write_stdin(envelope(R"({"file":"a.ndjson","row":6})"));
  child.close_stdin();
  child.wait();
  // A new process starts with no memory of opened paths, so rows 1 and 3 of the earlier run are
  // gone, while row 4 survives the reopening for row 6.
  EXPECT_EQ(file("a.ndjson"), "4\n6\n");
  EXPECT_EQ(file("b.ndjson"), "5\n");
}

TEST_F(SpoolTest, PassThroughEmitsWrittenItemsOnly) {
  RunOptions o = options(R"({"pass_through":true,"format":"csv","csv_columns":["a"]})");
  o.env = {{"QOV_OUTPUT", dir_.string() + "/out"}};
  const std::string good = R"({"file":"$output/p.csv","row":{"a":1}})";
  const std::string bad = R"({"file":"$output/p.csv","row":"no"})";
  o.stdin_data = envelope(good, "g", "s1") + envelope(bad, "b", "s2");
  RunResult r = test_support::run_program(SPOOL_PATH, o);
  // Only the written item is emitted, with $output as it came in and not as the expanded path.
  EXPECT_EQ(r.out, envelope(good, "g", "s1"));
  // The error record, unlike the emitted item, shows the path after expansion.
  const std::string expanded_bad = R"({"file":")" + dir_.string() + R"(/out/p.csv","row":"no"})";
  EXPECT_EQ(r.err, input_record("g", "s1") + trace_record("g", "s1") + input_record("b", "s2") +
                       error_record("serialize failed: csv format expects row to be an object",
                                    expanded_bad, "b", "s2"));
  EXPECT_EQ(file("out/p.csv"), "1\n");
}

TEST_F(SpoolTest, WriteModeWarningFollowsTheFirstInputRecordOnce) {
  RunResult r = run(R"({"write_mode":"Truncate"})", envelope("1") + envelope("2") + envelope("3"));
  // The mode name is case-sensitive, so 'Truncate' counts as unknown. The warning waits for the
  // first item and is not repeated for the other two.
  EXPECT_EQ(r.err, input_record() +
                       "{\"type\":\"log\",\"level\":\"warn\",\"msg\":\"unknown write_mode 'Truncate'" +
                       kWarningTail + input_record() + input_record());
  EXPECT_EQ(file("out.ndjson"), "1\n2\n3\n");
}

TEST_F(SpoolTest, RunWithoutItemsWritesNothing) {
  // A blank line, a record of another type and text that is not JSON are all skipped without a
  // report. With no item, even the bad write_mode goes unmentioned and the default file is not
  // created.
  RunResult r = run(R"({"write_mode":"bad"})", "\n{\"t\":\"x\"}\nnot json\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(SpoolTest, CtrlCStillFlushesEveryFile) {
  test_support::Child child(SPOOL_PATH, options("{}"));
  child.write_stdin(envelope(R"({"file":"a.ndjson","row":1})") + envelope(R"({"file":"b.ndjson","row":2})") +
                    envelope(R"({"file":"a.ndjson","row":3})"));
  ASSERT_TRUE(child.wait_for_err_bytes(3 * input_record().size(), 10000));
  // Nothing has been flushed yet, so the rows found at the end must come from the shutdown after
  // the signal.
  EXPECT_EQ(file("a.ndjson") + file("b.ndjson"), "");
  child.signal(SIGINT);
  // Gives the child time to take the signal before the next line arrives; that row must not appear
  // in a.ndjson.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child.write_stdin(envelope(R"({"file":"a.ndjson","row":"dropped"})"));
  RunResult r = child.wait();
  // Zero means that the program ended by itself and was not killed by SIGINT.
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(file("a.ndjson"), "1\n3\n");
  EXPECT_EQ(file("b.ndjson"), "2\n");
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. That call sits in a
// nested #if because a preprocessor without __has_feature could not parse it in the same
// condition.
#define SPOOL_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPOOL_TEST_UNDER_ASAN 1
#endif
#endif

// With the address space limited, one line too big to parse and one too
// long to read each cost only their own item: the rows buffered before and
// after them all reach their files.
TEST_F(SpoolTest, HugeLinesDoNotEndTheRun) {
#ifdef SPOOL_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#endif
  RunOptions o = options("{}");
  o.address_space_limit = 128u << 20;
  test_support::Child child(SPOOL_PATH, o);
  std::string ones;
  while (ones.size() < (2u << 20)) ones += ",1";
  // A list of `chunks` times a million numbers, the row of a.ndjson; a
  // repeated key sends the line through the Value path.
  auto send_list = [&](int chunks, bool repeated_key) {
    // The list opens with a 1 so that every chunk can begin with a comma.
    const std::string head = repeated_key ? R"({"t":"d","v":{"file":"b","file":"a.ndjson","row":[1)"
                                          : R"({"t":"d","v":{"file":"a.ndjson","row":[1)";
    const std::string tail = "]}}";
    child.write_stdin(head);
    // Sending the same 2 MiB chunk repeatedly spares the test from building the whole line in its
    // own memory.
    for (int i = 0; i < chunks; ++i) child.write_stdin(ones);
    child.write_stdin(tail + "\n");
    // The newline is left out, because the error record gives the line's length without it.
    return head.size() + chunks * ones.size() + tail.size();
  };
  child.write_stdin(envelope(R"({"file":"a.ndjson","row":1})") + envelope(R"({"file":"b.ndjson","row":2})"));
  // Six million numbers: 12 MiB of text, many times that as a Value, but
  // written from its text it fits.
  send_list(6, false);
  child.write_stdin(envelope(R"({"file":"a.ndjson","row":3})") + envelope(R"({"file":"b.ndjson","row":4})"));
  // Ten million numbers that must be parsed: 20 MiB of text, many times
  // that as a Value.
  const size_t list_bytes = send_list(10, true);
  child.write_stdin(envelope(R"({"file":"a.ndjson","row":5})"));
  // 80 MiB in one string: more than the reader can hold.
  const std::string string_head = R"({"t":"d","v":")";
  const std::string string_tail = "\"}";
  const std::string xs(8u << 20, 'x');
  child.write_stdin(string_head);
  for (int i = 0; i < 10; ++i) child.write_stdin(xs);
  child.write_stdin(string_tail + "\n");
  const size_t string_bytes = string_head.size() + 10 * xs.size() + string_tail.size();
  child.write_stdin(envelope(R"({"file":"a.ndjson","row":6})"));
  RunResult r = child.wait();

  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  // In place of the item, which could not be held, the input field gives its line number, counted
  // from 1, and its length in bytes.
  auto out_of_memory = [](int line, size_t bytes) {
    return error_record("out of memory",
                        "{\"line\":" + std::to_string(line) + ",\"bytes\":" + std::to_string(bytes) + "}");
  };
  EXPECT_EQ(r.err, input_record() + input_record() + input_record() + input_record() + input_record() +
                       out_of_memory(6, list_bytes) + input_record() + out_of_memory(8, string_bytes) +
                       input_record());
  std::string list = "[1";
  for (int i = 0; i < 6; ++i) list += ones;
  const std::string a = file("a.ndjson");
  // The 2 is for "1\n" and the 8 for "]\n3\n5\n6\n". Checking the size separately gives a readable
  // failure where the full comparison prints no content.
  EXPECT_EQ(a.size(), 2 + list.size() + 8);
  EXPECT_TRUE(a == "1\n" + list + "]\n3\n5\n6\n");  // not printed: 12 MiB
  EXPECT_EQ(file("b.ndjson"), "2\n4\n");
}

TEST_F(SpoolTest, ConcurrentAppendersNeverInterleaveRows) {
  constexpr int kProcesses = 4;
  constexpr int kRows = 400;
  // Row sizes around the buffer size, so rows meet every path of the buffer.
  auto pad_of = [](int p, int i) { return static_cast<size_t>((p * 7919 + i * 104729) % 12000); };
  std::vector<std::thread> runners;
  for (int p = 0; p < kProcesses; ++p) {
    // p is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go away.
    runners.emplace_back([&, p] {
      std::string input;
      // Padding lengths vary, for example 8729 for row 1 of process 0 and 7919 for row 0 of
      // process 1. Each process pads with its own letter, a to d, so a mixed line shows in its
      // content.
      for (int i = 0; i < kRows; ++i)
        input += envelope(R"({"file":"shared.ndjson","row":{"p":)" + std::to_string(p) + ",\"i\":" +
                          std::to_string(i) + ",\"pad\":\"" + std::string(pad_of(p, i), 'a' + p) + "\"}}");
      run("{}", input);
    });
  }
  for (std::thread& t : runners) t.join();

  std::map<int, int> next_row;  // per process: rows of one process stay in order
  std::istringstream lines(file("shared.ndjson"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    int p = -1, i = -1;
    size_t pad_at = line.find("\"pad\":\"");
    ASSERT_EQ(sscanf(line.c_str(), "{\"p\":%d,\"i\":%d,", &p, &i), 2) << line.substr(0, 40);
    ASSERT_NE(pad_at, std::string::npos);
    // A process not seen before starts at 0 in the map, so its first row must be number 0 and each
    // later one exactly one higher.
    EXPECT_EQ(i, next_row[p]++);
    // Rebuilding the whole line from its two numbers catches a cut row or a foreign byte anywhere
    // in the padding.
    EXPECT_EQ(line, R"({"p":)" + std::to_string(p) + ",\"i\":" + std::to_string(i) + ",\"pad\":\"" +
                        std::string(pad_of(p, i), 'a' + p) + "\"}");
  }
  // The order check cannot notice rows missing from the end of a process's output; the total of
  // 1600 does.
  EXPECT_EQ(count, kProcesses * kRows);
}

}  // namespace
