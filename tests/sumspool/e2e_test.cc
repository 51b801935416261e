// sumspool as a child process: exact standard error, output files, index
// files, and restarts across processes.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "row_hash.h"
#include "subprocess.h"
#include "test_files.h"
#include "toolkit/status.h"

namespace {

using sumspool::IndexAlgo;
using sumspool_test::in_step_index;
using sumspool_test::read_file;
using sumspool_test::ScratchDir;
using sumspool_test::write_file;

// Both launch paths here, run() and the Ctrl-C test, remove these from the child's environment, so
// values set in the shell that starts the tests cannot reach it.
const std::vector<std::string> kDirVars = {"QOV_INPUT", "QOV_OUTPUT", "QOV_CONFIGS",
                                           "QOV_STORAGE", "QOV_TEMP", "QOV_SESSION"};

// Expected on standard error for an item that was read. The items sent here carry no src, so that
// field stays empty. The trailing newline lets records be joined into the exact expected output.
std::string input_record(const std::string& id) {
  return "{\"type\":\"input\",\"id\":\"" + id + "\",\"src\":\"\"}\n";
}

// `msg` is the message text as it appears inside the JSON string.
std::string stats_record(const std::string& msg_list) {
  // The list holds one tuple per file: path, rows written, rows dropped as duplicates. Three items
  // of which one is a repeat give (\"out.ndjson\", 2, 1). The text is pasted in unescaped, so
  // callers pass quotes with their JSON backslash already in place.
  return "{\"type\":\"log\",\"level\":\"info\",\"msg\":\"sumspool: shutdown stats " + msg_list + "\"}\n";
}

// Each test gets its own scratch directory, which lives as long as the fixture. Calling run()
// twice in one test therefore acts as a restart on the files the first process left behind.
class Sumspool : public ::testing::Test {
 protected:
  // Runs sumspool in the scratch directory; item i gets the id "i".
  test_support::RunResult run(const std::string& settings, const std::vector<std::string>& values) {
    std::string input;
    for (size_t i = 0; i < values.size(); ++i) {
      // The value is pasted in as raw JSON, so callers must pass valid JSON text without a line
      // break; a string row needs its own quotes.
      input += "{\"t\":\"d\",\"id\":\"" + std::to_string(i) + "\",\"v\":" + values[i] + "}\n";
    }
    test_support::RunOptions options;
    options.args = {settings};
    options.unset_env = kDirVars;
    options.stdin_data = input;
    options.cwd = dir_.root();
    auto result = test_support::run_program(TOOL_PATH, options);
    // These are EXPECT checks because the ASSERT macros return without a value, which does not
    // compile in a function that returns a result.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    return result;
  }

  // Input records for items 0..n-1.
  static std::string inputs(size_t n) {
    // The ids match those run() assigns. This fits only when no other record comes between the
    // inputs; tests with errors or warnings in the middle join single input_record() calls
    // instead.
    std::string out;
    for (size_t i = 0; i < n; ++i) out += input_record(std::to_string(i));
    return out;
  }

  std::string file(const std::string& name) const { return read_file(dir_.path(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.path(name)); }

  ScratchDir dir_;
};

TEST_F(Sumspool, DuplicateRowIsWrittenOnce) {
  auto r = run("{}", {R"({"row":{"a":1}})", R"({"row":{"a":1}})", R"({"row":{"a":2}})"});
  EXPECT_EQ(r.err, inputs(3) + stats_record(R"([(\"out.ndjson\", 2, 1)])"));
  EXPECT_EQ(file("out.ndjson"), "{\"a\":1}\n{\"a\":2}\n");
  EXPECT_EQ(file("out.ndjson.hashidx"), in_step_index({R"({"a":1})", R"({"a":2})"}));
}

TEST_F(Sumspool, TheTestIsPerFile) {
  auto r = run("{}", {R"({"file":"a.ndjson","row":"x"})", R"({"file":"b.ndjson","row":"x"})"});
  EXPECT_EQ(file("a.ndjson"), "\"x\"\n");
  EXPECT_EQ(file("b.ndjson"), "\"x\"\n");
  // The order of files in the statistics is not fixed, so either order of the two tuples passes.
  const std::string a = R"((\"a.ndjson\", 1, 0))", b = R"((\"b.ndjson\", 1, 0))";
  EXPECT_TRUE(r.err == inputs(2) + stats_record("[" + a + ", " + b + "]") ||
              r.err == inputs(2) + stats_record("[" + b + ", " + a + "]"))
      << r.err;
}

TEST_F(Sumspool, TargetAndRowFollowTheItemShape) {
  // An object without "row" is itself the row, and a value that is no object is the row too. A
  // missing or non-string "file", such as 7, falls back to out.ndjson. The lines format writes
  // strings without their JSON quotes.
  run(R"({"format":"lines"})", {R"({"file":"f.txt","x":1})", R"({"row":null})", R"("bare")",
                                R"({"file":7,"row":"seven"})"});
  EXPECT_EQ(file("f.txt"), "{\"file\":\"f.txt\",\"x\":1}\n");
  EXPECT_EQ(file("out.ndjson"), "null\nbare\nseven\n");
}

TEST_F(Sumspool, HashFieldComparesOneField) {
  // The field is compared by its text, so the string "5" equals the number 5 and null equals the
  // string "null". Of six items, two are written, two are duplicates and two lack the field; the
  // failed ones count in neither figure.
  auto r = run(R"({"hash_field":"id"})",
               {R"({"row":{"id":"5","a":1}})", R"({"row":{"id":5,"a":2}})", R"({"row":{"a":3}})",
                R"({"row":[1]})", R"({"row":{"id":null}})", R"({"row":{"id":"null"}})"});
  const std::string missing = "\"error\":\"hash_field 'id' missing in row\"";
  EXPECT_EQ(r.err, input_record("0") + input_record("1") + input_record("2") + "{\"type\":\"error\"," +
                       missing + ",\"input\":{\"row\":{\"a\":3}},\"id\":\"2\",\"src\":\"\"}\n" +
                       input_record("3") + "{\"type\":\"error\"," + missing +
                       ",\"input\":{\"row\":[1]},\"id\":\"3\",\"src\":\"\"}\n" + input_record("4") +
                       input_record("5") + stats_record(R"([(\"out.ndjson\", 2, 2)])"));
  EXPECT_EQ(file("out.ndjson"), "{\"id\":\"5\",\"a\":1}\n{\"id\":null}\n");
  // A restart compares new rows with the field of the rows already written.
  auto again = run(R"({"hash_field":"id"})", {R"({"row":{"id":5,"b":1}})"});
  // Without the index the next run has to work out its hashes from the content. It must take the
  // id out of each stored line, because hashes of whole lines would make the row with id "5" look
  // new.
  std::filesystem::remove(dir_.path("out.ndjson.hashidx"));
  auto rebuilt = run(R"({"hash_field":"id"})", {R"({"row":{"id":"5","c":1}})"});
  EXPECT_EQ(rebuilt.err, inputs(1) + stats_record(R"([(\"out.ndjson\", 0, 1)])"));
  // Two lines also show that the run before the index was deleted added nothing, although its own
  // output is not compared.
  EXPECT_EQ(file("out.ndjson"), "{\"id\":\"5\",\"a\":1}\n{\"id\":null}\n");
}

TEST_F(Sumspool, UnrenderableRowTouchesNoFile) {
  // Rendering fails before the target is opened, so neither the content file nor the index may
  // appear, and the statistics list has no entry for it.
  auto r = run(R"({"format":"csv"})", {R"({"row":{"a":1}})"});
  EXPECT_EQ(r.err, input_record("0") +
                       "{\"type\":\"error\",\"error\":\"serialize failed: csv format requires csv_columns "
                       "setting\",\"input\":{\"row\":{\"a\":1}},\"id\":\"0\",\"src\":\"\"}\n" +
                       stats_record("[]"));
  EXPECT_FALSE(exists("out.ndjson"));
  EXPECT_FALSE(exists("out.ndjson.hashidx"));
}

TEST_F(Sumspool, OpenFailureLeavesAnEmptyStatisticsList) {
  // The parent directory does not exist and may not be created, so the open fails with ENOENT. The
  // error record repeats the whole input value, and a file that never opened is left out of the
  // statistics.
  auto r = run(R"({"mkdir":false})", {R"({"file":"missing/x.ndjson","row":1})"});
  EXPECT_EQ(r.err, input_record("0") + "{\"type\":\"error\",\"error\":\"open failed: " +
                       toolkit::os_error_text(ENOENT) +
                       "\",\"input\":{\"file\":\"missing/x.ndjson\",\"row\":1},\"id\":\"0\",\"src\":\"\"}\n" +
                       stats_record("[]"));
}

TEST_F(Sumspool, CtrlCStillWritesTheStatisticsAndClosesTheFiles) {
  test_support::RunOptions options;
  options.args = {"{}"};
  options.unset_env = kDirVars;
  options.cwd = dir_.root();
  test_support::Child child(TOOL_PATH, options);
  child.write_stdin("{\"t\":\"d\",\"id\":\"0\",\"v\":{\"row\":1}}\n{\"t\":\"d\",\"id\":\"1\",\"v\":{\"row\":1}}\n");
  // Waiting for both input records ensures both items have been read before the signal is sent;
  // otherwise the final counts would depend on timing.
  ASSERT_TRUE(child.wait_for_err_bytes(inputs(2).size(), 10000));
  EXPECT_EQ(file("out.ndjson"), "");  // still buffered
  child.signal(SIGINT);
  // Gives the child time to take the signal before the third row arrives on its still open
  // standard input. Without the pause that row could be read as a normal item.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child.write_stdin("{\"t\":\"d\",\"id\":\"2\",\"v\":{\"row\":2}}\n");  // read after Ctrl-C: dropped
  auto r = child.wait();
  EXPECT_EQ(r.exit_code, 0);
  // The dropped item leaves no input record and changes no count: one row written, one duplicate.
  EXPECT_EQ(r.err, inputs(2) + stats_record(R"([(\"out.ndjson\", 1, 1)])"));
  EXPECT_EQ(file("out.ndjson"), "1\n");
  // An index in step shows that the shutdown wrote the counts in its header as well as the
  // buffered row.
  EXPECT_EQ(file("out.ndjson.hashidx"), in_step_index({"1"}));
}

TEST_F(Sumspool, NoItemNoStatistics) {
  auto r = run("{}", {});
  // Without items even the shutdown statistics record is left out, so standard error is empty.
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("out.ndjson"));
}

TEST_F(Sumspool, StatisticsQuoteThePath) {
  auto r = run(R"({"write_mode":"Truncate"})", {R"({"file":"q\"b\\c\td\u007f'é\u0378.txt","row":1})"});
  EXPECT_EQ(r.err, input_record("0") +
                       "{\"type\":\"log\",\"level\":\"warn\",\"msg\":\"unknown write_mode 'Truncate': "
                       "must be 'append' or 'truncate'; defaulting to 'append'\"}\n" +
                       stats_record(R"([(\"q\\\"b\\\\c\\td\\u{7f}'é\\u{378}.txt\", 1, 0)])"));
  EXPECT_EQ(file("q\"b\\c\td\x7f'é\xCD\xB8.txt"), "1\n");
}

// A second process on the files the first one left, after a change on disk.
TEST_F(Sumspool, RestartKeepsTheDuplicateTest) {
  // The first run writes A and B, change() then alters the files, and the second run sends A to D.
  // The expected statistics are rows written, then duplicates, so "2, 2" means C and D were new.
  struct Case {
    const char* name;
    std::string settings;
    std::function<void(const ScratchDir&)> change;
    std::string expected_stats;  // of the second run, rows A, B, C, D
    std::string expected_content;
    IndexAlgo algo;
  };
  const std::string ab = "\"A\"\n\"B\"\n";
  // In the stale case the index describes a single line of 4 bytes with its newline, while the
  // content holds 8, so the mismatch shows and the index is rebuilt from the content.
  const Case cases[] = {
      {"index in step", "{}", [](const ScratchDir&) {}, "2, 2", ab + "\"C\"\n\"D\"\n", IndexAlgo::kXxh3},
      {"index deleted", "{}", [](const ScratchDir& d) { std::filesystem::remove(d.path("out.ndjson.hashidx")); },
       "2, 2", ab + "\"C\"\n\"D\"\n", IndexAlgo::kXxh3},
      {"content grew", "{}",
       [](const ScratchDir& d) {
         // C is appended without an index entry, as if the index had fallen behind. The rebuild
         // must pick it up, so only D is new and the statistics read "1, 3".
         write_file(d.path("out.ndjson"), read_file(d.path("out.ndjson")) + "\"C\"\n");
       },
       "1, 3", ab + "\"C\"\n\"D\"\n", IndexAlgo::kXxh3},
      {"partial entry", "{}",
       [](const ScratchDir& d) {
         // Three bytes are less than one 8-byte entry. The exact comparison of the index at the
         // end shows that they must be gone once C and D have been added.
         write_file(d.path("out.ndjson.hashidx"), read_file(d.path("out.ndjson.hashidx")) + "xyz");
       },
       "2, 2", ab + "\"C\"\n\"D\"\n", IndexAlgo::kXxh3},
      {"other algorithm", R"({"hash":"blake2b"})", [](const ScratchDir&) {}, "2, 2", ab + "\"C\"\n\"D\"\n",
       IndexAlgo::kBlake2b64},
      {"stale index", "{}",
       [](const ScratchDir& d) { write_file(d.path("out.ndjson.hashidx"), in_step_index({"\"Q\""})); }, "2, 2",
       ab + "\"C\"\n\"D\"\n", IndexAlgo::kXxh3},
  };
  // The cases share one directory, so both files are deleted first; remove() reports a file that
  // is not there by its result, without throwing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path("out.ndjson"));
    std::filesystem::remove(dir_.path("out.ndjson.hashidx"));
    // The first run uses the default settings in each case, so the BLAKE2b case starts from an
    // XXH3 index and tests the switch between them.
    run("{}", {R"({"row":"A"})", R"({"row":"B"})"});
    c.change(dir_);
    auto r = run(c.settings, {R"({"row":"A"})", R"({"row":"B"})", R"({"row":"C"})", R"({"row":"D"})"});
    EXPECT_EQ(r.err, inputs(4) + stats_record("[(\\\"out.ndjson\\\", " + c.expected_stats + ")]"));
    EXPECT_EQ(file("out.ndjson"), c.expected_content);
    EXPECT_EQ(file("out.ndjson.hashidx"), in_step_index({"\"A\"", "\"B\"", "\"C\"", "\"D\""}, c.algo));
  }
}

TEST_F(Sumspool, WithoutSidecarDuplicatesAreFoundFromTheContent) {
  run(R"({"sidecar":false})", {R"({"row":1})"});
  // With no index to load, the second process can know row 1 only by reading the content again.
  auto r = run(R"({"sidecar":false})", {R"({"row":1})", R"({"row":2})"});
  EXPECT_EQ(r.err, inputs(2) + stats_record(R"([(\"out.ndjson\", 1, 1)])"));
  EXPECT_EQ(file("out.ndjson"), "1\n2\n");
  EXPECT_FALSE(exists("out.ndjson.hashidx"));
}

// Content that ends in a line without LF (written by another program, or a
// row cut short) gets an LF before the next row, whichever open writes it:
// also one that accepts the index a rebuild left, in a later process or
// after an eviction in the same one.
TEST_F(Sumspool, ContentEndingMidLineIsEndedBeforeTheNextRowAtEveryOpen) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> runs;  // settings, items
  };
  const Case cases[] = {
      {"a later process",
       {{"{}", {R"({"file":"a.ndjson","row":{"n":1}})"}}, {"{}", {R"({"file":"a.ndjson","row":{"n":3}})"}}}},
      {"a reopen after eviction",
       {{R"({"max_open":1})",
         {R"({"file":"a.ndjson","row":{"n":1}})", R"({"file":"b.ndjson","row":{"n":9}})",
          R"({"file":"a.ndjson","row":{"n":3}})"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path("a.ndjson.hashidx"));
    write_file(dir_.path("a.ndjson"), "{\"n\":1}\n{\"n\":2}");
    for (const auto& [settings, items] : c.runs) run(settings, items);
    EXPECT_EQ(file("a.ndjson"), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");
    EXPECT_EQ(file("a.ndjson.hashidx"), in_step_index({R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
  }
}

// Truncation empties a path on its first open in the process only; a file
// evicted and opened again is appended to and keeps its index.
TEST_F(Sumspool, TruncateOncePerProcess) {
  run("{}", {R"({"file":"x","row":1})"});
  // With max_open 0, opening y evicts x, so the third item opens x a second time. A second
  // truncation there would lose row 2.
  auto r = run(R"({"write_mode":"truncate","max_open":0})",
               {R"({"file":"x","row":2})", R"({"file":"y","row":0})", R"({"file":"x","row":1})",
                R"({"file":"x","row":2})"});
  // Row 1 from the earlier process is gone after the truncation, so it counts as new here. The
  // last row 2 is dropped because the reopened file still knows it.
  EXPECT_EQ(file("x"), "2\n1\n");
  EXPECT_EQ(file("x.hashidx"), in_step_index({"2", "1"}));
  // Only the file still open at shutdown is listed, counted from its latest open: row 1 written
  // and row 2 a duplicate. The first opening of x and the one of y have left the list.
  EXPECT_EQ(r.err, inputs(4) + stats_record(R"([(\"x\", 1, 1)])"));
}

}  // namespace
