// End-to-end tests of the run loop through a small test-only tool.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"
#include "toolkit/json.h"

namespace {

using test_support::RunOptions;
using test_support::RunResult;

// Unset for every run here, so that a token can stand for a directory only where a test defines
// it.
const std::vector<std::string> kDirVars = {"QOV_INPUT", "QOV_OUTPUT", "QOV_CONFIGS",
                                           "QOV_STORAGE", "QOV_TEMP", "QOV_SESSION"};

// Runs the probe with the settings first and the mode second. An absent settings value falls back
// to "{}", so this helper cannot leave the argument out. A variable given in env is set even
// though it is also on the list to unset, which the tests with QOV_OUTPUT depend on.
RunResult probe(const std::string& mode, const std::string& input,
                std::optional<std::string> settings = std::string("{}"),
                std::map<std::string, std::string> env = {}) {
  RunOptions options;
  options.args = {settings.value_or("{}"), mode};
  options.env = std::move(env);
  options.unset_env = kDirVars;
  options.stdin_data = input;
  return test_support::run_program(PROBE_TOOL, options);
}

// The input record and the trace record that one echoed item writes.
std::string echo_lines(const std::string& id = "", const std::string& src = "") {
  // The strings are pasted in without escaping, so they must not hold quotes or backslashes.
  return "{\"type\":\"input\",\"id\":\"" + id + "\",\"src\":\"" + src + "\"}\n" +
         "{\"type\":\"trace\",\"id\":\"" + id + "\",\"src\":\"" + src +
         "\",\"labels\":{},\"channel\":\"data\"}\n";
}

// v is JSON text as it should appear in the output, so a string value has to bring its own quotes.
std::string data_line(const std::string& v, const std::string& id = "", const std::string& src = "") {
  return "{\"t\":\"d\",\"id\":\"" + id + "\",\"src\":\"" + src + "\",\"v\":" + v + "}\n";
}

// For example, nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An empty accepted list means that the run must write nothing at all: a skipped line leaves no
// input record and no error.
struct AcceptCase {
  const char* name;
  std::string input;
  std::string settings;
  // The v of each accepted line, in order, with id and src.
  std::vector<std::array<std::string, 3>> accepted;
};

TEST(RunLoop, AcceptsAndSkipsLines) {
  // The envelope object is itself one level of nesting, so nested(126) makes 127 levels and is
  // accepted, while nested(127) makes 128 and is skipped. In the case with a carriage return
  // inside a line, the raw character stands within a JSON string, where control characters are not
  // allowed. Several cases put a good line after a bad one, to show that skipping does not end the
  // run.
  const std::vector<AcceptCase> cases = {
      {"empty input", "", "{}", {}},
      {"blank lines", "\n   \n\t\r\n", "{}", {}},
      {"leading blanks and CRLF", "  {\"t\":\"d\",\"v\":1}\r\n", "{}", {{"1", "", ""}}},
      {"only t gives an empty object", "{\"t\":\"d\"}\n", "{}", {{"{}", "", ""}}},
      {"null v stays null", "{\"t\":\"d\",\"v\":null}\n", "{}", {{"null", "", ""}}},
      {"non-string id is empty", "{\"t\":\"d\",\"id\":7,\"src\":\"a\",\"v\":2}\n", "{}", {{"2", "", "a"}}},
      {"id and src kept", "{\"src\":\"s\",\"v\":[1],\"id\":\"x\",\"t\":\"d\",\"other\":1}\n", "{}", {{"[1]", "x", "s"}}},
      {"two values on a line", "{\"t\":\"d\"} {\"t\":\"d\"}\n", "{}", {}},
      {"an array", "[{\"t\":\"d\"}]\n", "{}", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"t\":\"d\"}\n{\"t\":\"d\",\"v\":3}\n", "{}", {{"3", "", ""}}},
      {"meta skipped by default", "{\"t\":\"m\",\"v\":1}\n", "{}", {}},
      {"meta accepted with accept_meta", "{\"t\":\"m\",\"v\":1}\n", "{\"accept_meta\":true}", {{"1", "", ""}}},
      {"accept_meta must be the literal true", "{\"t\":\"m\",\"v\":1}\n", "{\"accept_meta\":\"true\"}", {}},
      {"other t values", "{\"t\":\"dd\"}\n{\"t\":\"D\"}\n{\"t\":\"\"}\n{\"t\":1}\n{\"v\":1}\n", "{}", {}},
      {"last line without LF", "{\"t\":\"d\",\"v\":1}\n{\"t\":\"d\",\"v\":2}", "{}", {{"1", "", ""}, {"2", "", ""}}},
      {"repeated t: the last counts", "{\"t\":\"x\",\"t\":\"d\",\"v\":4}\n", "{}", {{"4", "", ""}}},
      {"repeated t: last not accepted", "{\"t\":\"d\",\"t\":\"x\",\"v\":4}\n", "{}", {}},
      {"127 levels parse", "{\"t\":\"d\",\"v\":" + nested(126) + "}\n", "{}", {{nested(126), "", ""}}},
      {"128 levels are skipped", "{\"t\":\"d\",\"v\":" + nested(127) + "}\n", "{}", {}},
      {"unicode white space trimmed", "\xC2\xA0{\"t\":\"d\",\"v\":5}\xE3\x80\x80\n", "{}", {{"5", "", ""}}},
      {"CR inside a line stays", "{\"t\":\"d\",\"v\":\"a\r\"}\r\r\n", "{}", {}},
      {"invalid JSON skipped", "{\"t\":\"d\",\n{\"t\":\"d\",\"v\":6}\n", "{}", {{"6", "", ""}}},
  };
  for (const auto& c : cases) {
    RunResult r = probe("echo", c.input, c.settings);
    std::string out, err;
    // Each accepted line adds two records to the error stream and one to the output, in input
    // order. Comparing both streams whole also catches records that should not be there.
    for (const auto& [v, id, src] : c.accepted) {
      err += echo_lines(id, src);
      out += data_line(v, id, src);
    }
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.out, out) << c.name;
    EXPECT_EQ(r.err, err) << c.name;
  }
}

TEST(RunLoop, CarriageReturnBeforeLineFeedOnlyIsDropped) {
  // "\r\r\n": one CR is removed with the LF, the other is not JSON whitespace
  // for the reader but is Unicode white space, so the trim removes it.
  RunResult r = probe("echo", "{\"t\":\"d\",\"v\":\"a\\r\"}\r\r\n");
  // The value holds an escaped carriage return, two characters in the input line, so neither the
  // line ending nor the trim touches it.
  EXPECT_EQ(r.out, data_line("\"a\\r\""));
}

TEST(RunLoop, InvalidUtf8EndsTheRun) {
  RunResult r = probe("echo", "{\"t\":\"d\",\"v\":1}\n{\"t\":\"d\",\"v\":\"\xFF\"}\n{\"t\":\"d\",\"v\":3}\n");
  EXPECT_EQ(r.exit_code, 0);
  // Invalid JSON costs only its own line, but a byte that is not valid UTF-8 ends the reading: the
  // good third line is not handled either, and the exit code is still 0.
  EXPECT_EQ(r.out, data_line("1"));
}

TEST(RunLoop, SettingsValue) {
  struct Case {
    std::optional<std::string> arg;
    std::string expected;
  };
  // Valid JSON of any kind shown here is taken as it is, with blanks around it allowed. Text that
  // does not parse, or has something after the value, gives an empty object. A repeated key keeps
  // its first place but takes the last value, so "b" stays ahead of "a" and becomes 3.
  const std::vector<Case> cases = {
      {std::string("[1,\"a\"]"), "[1,\"a\"]"},
      {std::string(" 5 "), "5"},
      {std::string("not json"), "{}"},
      {std::string("{\"a\":1} x"), "{}"},
      {std::string(""), "{}"},
      {std::string("{\"b\":1,\"a\":2,\"b\":3}"), "{\"b\":3,\"a\":2}"},
  };
  for (const auto& c : cases) {
    // In this mode the probe emits its settings and ignores the item, so the output shows what the
    // argument was parsed into.
    RunResult r = probe("settings", "{\"t\":\"d\"}\n", c.arg);
    EXPECT_EQ(r.out, data_line(c.expected)) << *c.arg;
  }
  // An array as settings leaves accept_meta off.
  RunResult r = probe("settings", "{\"t\":\"m\"}\n", std::string("[{\"accept_meta\":true}]"));
  EXPECT_EQ(r.out, "");
}

TEST(RunLoop, MissingSettingsArgumentGivesAnEmptyObject) {
  // Built by hand because the probe helper passes both arguments in every case.
  RunOptions options;
  options.unset_env = kDirVars;
  options.stdin_data = "{\"t\":\"d\",\"v\":1}\n";
  RunResult r = test_support::run_program(PROBE_TOOL, options);
  EXPECT_EQ(r.out, data_line("1"));  // the probe's default mode is echo
}

TEST(RunLoop, ThrowingProcessorIsReportedAndTheRunGoesOn) {
  // The first item throws a std::runtime_error and the second a plain int, so the run loop has to
  // catch more than standard exceptions. The third is an ordinary item that shows the loop is
  // still going.
  RunResult r = probe("throw",
                      "{\"t\":\"d\",\"id\":\"i\",\"src\":\"s\",\"v\":{\"throw\":true,\"p\":\"$output/x\"}}\n"
                      "{\"t\":\"d\",\"v\":{\"throw_int\":1}}\n"
                      "{\"t\":\"d\",\"v\":2}\n",
                      "{}", {{"QOV_OUTPUT", "/data/out"}});
  EXPECT_EQ(r.exit_code, 0);
  // What a processor emitted before it threw stays in the output.
  EXPECT_EQ(r.out, data_line("\"before the throw\"", "i", "s") + data_line("2"));
  // The error text is the same for both throws and does not carry the exception's message. The
  // input is shown as the processor received it, with $output already expanded to /data/out, and
  // is not contracted again.
  EXPECT_EQ(r.err,
            "{\"type\":\"input\",\"id\":\"i\",\"src\":\"s\"}\n"
            "{\"type\":\"trace\",\"id\":\"i\",\"src\":\"s\",\"labels\":{},\"channel\":\"data\"}\n"
            "{\"type\":\"error\",\"error\":\"processor panicked\",\"input\":{\"throw\":true,\"p\":\"/data/out/x\"},"
            "\"id\":\"i\",\"src\":\"s\"}\n"
            "{\"type\":\"input\",\"id\":\"\",\"src\":\"\"}\n"
            "{\"type\":\"error\",\"error\":\"processor panicked\",\"input\":{\"throw_int\":1},\"id\":\"\",\"src\":\"\"}\n" +
                echo_lines());
}

TEST(RunLoop, DirectoryTokensExpandOnInputAndContractOnOutput) {
  // The item has no key that makes this mode throw, so it is simply echoed. The key "$output" and
  // the near miss "$outputs/x" have to survive the round trip along with the real tokens.
  RunResult r = probe("throw", "{\"t\":\"d\",\"v\":{\"a\":\"$output/a.csv\",\"$output\":[\"$output\",\"$outputs/x\"]}}\n",
                      "{}", {{"QOV_OUTPUT", "/data/out"}});
  EXPECT_EQ(r.out, data_line("{\"a\":\"$output/a.csv\",\"$output\":[\"$output\",\"$outputs/x\"]}"));
}

TEST(RunLoop, MetaEnvelopesAndLabels) {
  RunResult r = probe("meta", "{\"t\":\"d\",\"id\":\"i\",\"src\":\"s\",\"v\":{\"k\":1}}\n");
  EXPECT_EQ(r.out, "{\"t\":\"m\",\"v\":{\"k\":1}}\n" + data_line("{\"k\":1}", "i", "s"));
  // The label was set before the meta envelope was emitted, yet the meta trace has none. It waits
  // for the data trace.
  EXPECT_EQ(r.err,
            "{\"type\":\"input\",\"id\":\"i\",\"src\":\"s\"}\n"
            "{\"type\":\"trace\",\"id\":\"i\",\"src\":\"s\",\"labels\":{},\"channel\":\"meta\"}\n"
            "{\"type\":\"trace\",\"id\":\"i\",\"src\":\"s\",\"labels\":{\"kept\":true},\"channel\":\"data\"}\n");

  r = probe("labels", "{\"t\":\"d\",\"v\":0}\n");
  // Labels last for one data record: the first emit takes "a" along, and the second trace has none
  // although the item is the same.
  EXPECT_EQ(r.err,
            "{\"type\":\"input\",\"id\":\"\",\"src\":\"\"}\n"
            "{\"type\":\"trace\",\"id\":\"\",\"src\":\"\",\"labels\":{\"a\":1},\"channel\":\"data\"}\n"
            "{\"type\":\"trace\",\"id\":\"\",\"src\":\"\",\"labels\":{},\"channel\":\"data\"}\n");
}

TEST(RunLoop, EmitOverridesAndErrorRecordKeepTheItemIdentity) {
  RunResult r = probe("override", "{\"t\":\"d\",\"id\":\"i\",\"src\":\"s\",\"v\":1}\n");
  // The empty src is a real override and does not fall back to the item's "s".
  EXPECT_EQ(r.out, data_line("1", "row-id", ""));
  // The trace follows the overridden id and src of the data record. The error record, written
  // afterwards, goes back to those of the item, as does the input record.
  EXPECT_EQ(r.err,
            "{\"type\":\"input\",\"id\":\"i\",\"src\":\"s\"}\n"
            "{\"type\":\"trace\",\"id\":\"row-id\",\"src\":\"\",\"labels\":{},\"channel\":\"data\"}\n"
            "{\"type\":\"error\",\"error\":\"an error\",\"input\":1,\"id\":\"i\",\"src\":\"s\"}\n");
}

// With a text processor, an item whose envelope reads as text reaches it as
// its compact text ("text:" marks what the probe's text processor emitted);
// a repeated key, directory tokens to expand and an item the text processor
// declines reach the processor as a Value, and lines are accepted and
// skipped exactly as without one.
TEST(RunLoop, TextProcessorGetsTheCompactItemWhereTheEnvelopeReadsAsText) {
  auto by_text = [](const std::string& compact, const std::string& id = "", const std::string& src = "") {
    return std::array<std::string, 2>{echo_lines(id, src),
                                      data_line(toolkit::to_json(toolkit::Value("text:" + compact)), id, src)};
  };
  auto by_value = [](const std::string& v, const std::string& id = "", const std::string& src = "") {
    return std::array<std::string, 2>{echo_lines(id, src), data_line(v, id, src)};
  };
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::array<std::string, 2>> items;  // err and out of each item, in order
    std::string settings = "{}";
    std::map<std::string, std::string> env = {};
  };
  const std::map<std::string, std::string> out_dir = {{"QOV_OUTPUT", "/data/out"}};
  const std::vector<Case> cases = {
      {"compact text", "{\"t\":\"d\",\"id\":\"i\",\"src\":\"s\",\"v\":{\"b\":1,\"a\":[2.50,1e2,-0]}}\n",
       {by_text("{\"b\":1,\"a\":[2.5,100.0,-0.0]}", "i", "s")}},
      {"white space in and around", " {\"t\" : \"d\" ,\t\"v\" : { \"a\" : true } }\r\n", {by_text("{\"a\":true}")}},
      {"v absent, null, a number", "{\"t\":\"d\"}\n{\"t\":\"d\",\"v\":null}\n{\"v\":5,\"t\":\"d\"}\n",
       {by_text("{}"), by_text("null"), by_text("5")}},
      {"id and src that are not strings", "{\"t\":\"d\",\"id\":7,\"src\":{\"id\":\"x\"},\"v\":1}\n", {by_text("1")}},
      {"keys of its own inside v and beside t", "{\"x\":{\"t\":\"m\"},\"t\":\"d\",\"v\":{\"t\":1,\"id\":2},\"y\":[]}\n",
       {by_text("{\"t\":1,\"id\":2}")}},
      {"meta with accept_meta", "{\"t\":\"m\",\"v\":1}\n", {by_text("1")}, "{\"accept_meta\":true}"},
      {"skipped lines", "{\"t\":\"m\",\"v\":1}\n[{\"t\":\"d\"}]\n{\"t\":\"dd\"}\n{\"t\":1}\n\xEF\xBB\xBF{\"t\":\"d\"}\n"
       "{\"t\":\"d\"} {\"t\":\"d\"}\n{\"t\":\"d\",\n{\"t\":\"d\",\"t\":\"x\"}\n",
       {}},
      {"a repeated key in v", "{\"t\":\"d\",\"v\":{\"a\":1,\"b\":[],\"a\":2}}\n", {by_value("{\"a\":2,\"b\":[]}")}},
      {"a repeated t and v", "{\"t\":\"x\",\"v\":1,\"t\":\"d\",\"v\":{\"k\":2}}\n", {by_value("{\"k\":2}")}},
      {"declined", "{\"t\":\"d\",\"id\":\"i\",\"v\":{\"decline\":[1.0]}}\n", {by_value("{\"decline\":[1.0]}", "i")}},
      {"a token to expand", "{\"t\":\"d\",\"v\":{\"p\":\"$output/x\"}}\n{\"t\":\"d\",\"v\":[\"/data/out/y\"]}\n",
       {by_value("{\"p\":\"$output/x\"}"), by_text("[\"/data/out/y\"]")}, "{}", out_dir},
      {"a token with no directory defined", "{\"t\":\"d\",\"v\":\"$output/x\"}\n", {by_text("\"$output/x\"")}},
      {"non-ASCII text", "{\"t\":\"d\",\"v\":\"\xC3\xA9\xE6\x9D\xB1\"}\n", {by_text("\"\xC3\xA9\xE6\x9D\xB1\"")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = probe("text", c.input, c.settings, c.env);
    std::string out, err;
    for (const auto& [item_err, item_out] : c.items) {
      err += item_err;
      out += item_out;
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
  }
}

TEST(RunLoop, ThrowingTextProcessorIsReportedWithTheItemAsAValue) {
  RunResult r = probe("text",
                      "{\"t\":\"d\",\"id\":\"i\",\"v\":{\"throw\":1, \"f\":1.50}}\n{\"t\":\"d\",\"v\":2}\n");
  EXPECT_EQ(r.out, data_line("\"before the throw\"", "i") + data_line("\"text:2\""));
  EXPECT_EQ(r.err, echo_lines("i") +
                       "{\"type\":\"error\",\"error\":\"processor panicked\",\"input\":{\"throw\":1,\"f\":1.5},"
                       "\"id\":\"i\",\"src\":\"\"}\n" +
                       echo_lines());
}

// Each item read as text starts with a context of its own: a label that
// the item before set and no emit took is gone.
TEST(RunLoop, TextItemsDoNotInheritLabels) {
  RunResult r = probe("text",
                      "{\"t\":\"d\",\"id\":\"a\",\"v\":{\"label_only\":1}}\n"
                      "{\"t\":\"d\",\"id\":\"b\",\"src\":\"s\",\"v\":2}\n");
  EXPECT_EQ(r.out, data_line("\"text:2\"", "b", "s"));
  EXPECT_EQ(r.err, "{\"type\":\"input\",\"id\":\"a\",\"src\":\"\"}\n" + echo_lines("b", "s"));
}

// Once its buffers have grown to the items' size, the text path of the run
// loop allocates nothing per item, ids and sources included: the many items
// between two reports cost no more than none.
TEST(RunLoop, TextItemsCostNoAllocation) {
  auto item = [](const std::string& id, const std::string& v) {
    // Ids and src too long to be held inside a std::string.
    return "{\"t\":\"d\",\"id\":\"an-item-id-of-some-length-" + id +
           "\",\"src\":\"a-source-of-some-length\",\"v\":" + v + "}\n";
  };
  std::string input;
  for (int i = 0; i < 20; ++i) input += item("warm-" + std::to_string(i), "{\"quiet\":[1,\"x\\n\"]}");
  // The first report's emit sets up the record writers' buffers.
  input += item("r", "\"report_allocations\"") + item("r", "\"report_allocations\"");
  for (int i = 0; i < 300; ++i) input += item("item-" + std::to_string(i), "{\"quiet\":[1,\"x\\n\"]}");
  input += item("r", "\"report_allocations\"") + item("r", "\"report_allocations\"");
  RunResult r = probe("text", input);
  ASSERT_EQ(r.exit_code, 0);
  std::vector<uint64_t> counts;
  for (size_t at = 0; (at = r.out.find("\"v\":", at)) != std::string::npos; at += 4)
    counts.push_back(std::stoull(r.out.substr(at + 4)));
  ASSERT_EQ(counts.size(), 4u) << r.out;
  // A report between the second and third, and items; a report alone after.
  EXPECT_EQ(counts[2] - counts[1], counts[3] - counts[2]);
}

// An object line is not checked for UTF-8 before it is transcoded, which
// refuses any text that is not: such a line still ends the run.
TEST(RunLoop, InvalidUtf8EndsTheRunOnTheTextPathToo) {
  for (const char* bad : {"{\"t\":\"d\",\"v\":\"\xFF\"}\n", "{\"t\":\"d\",\"v\":\"\xC3\"}\n",
                          "{\"t\":\"d\",\"v\":1}\xFF\n", "{\"t\":\"d\",\"v\":[1,2,3,\xED\xA0\x80]}\n"}) {
    SCOPED_TRACE(bad);
    RunResult r = probe("text", std::string("{\"t\":\"d\",\"v\":1}\n") + bad + "{\"t\":\"d\",\"v\":3}\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, data_line("\"text:1\""));
  }
}

TEST(RunLoop, HugeLineIsReadWhole) {
  // Three mebibytes are more than a pipe holds by default on Linux, so the line arrives over many
  // reads. The short line after it shows that the reader finds the right place to go on.
  std::string big(3 * 1024 * 1024, 'x');
  RunResult r = probe("echo", "{\"t\":\"d\",\"v\":\"" + big + "\"}\n{\"t\":\"d\",\"v\":1}\n");
  EXPECT_EQ(r.out, data_line("\"" + big + "\"") + data_line("1"));
}

// The buffers a huge line grew (the reader's, the compact text's, the
// record writers') are given back once it is done, on both paths: what the
// run holds afterwards does not grow with the lines that came before.
TEST(RunLoop, AHugeLineLeavesNoBufferOfItsSizeBehind) {
  const std::string huge(8 << 20, 'x');
  for (const char* mode : {"echo", "text"}) {
    SCOPED_TRACE(mode);
    RunOptions options;
    options.args = {"{}", mode, std::to_string(size_t{1} << 40)};  // a budget that counts, and never bites
    options.unset_env = kDirVars;
    options.stdin_data = "{\"t\":\"d\",\"v\":\"" + huge + "\"}\n{\"t\":\"d\",\"v\":{\"report_held\":1}}\n";
    RunResult r = test_support::run_program(PROBE_TOOL, options);
    const size_t last = r.out.rfind("\"v\":");
    ASSERT_NE(last, std::string::npos);
    const uint64_t held = std::stoull(r.out.substr(last + 4));
    EXPECT_LT(held, size_t{1} << 20);
  }
}

// Memory runs out on the middle line of three, at each stage of its way:
// that line gets one error record and the run goes on with the next line.
// The same holds on the text path ("oom_text" declines every item, which
// then goes the Value way).
TEST(RunLoop, RunningOutOfMemoryCostsOnlyItsLine) {
  const std::string budget = std::to_string(16 << 20);
  auto ones = [](size_t n) {
    std::string list = "1";
    for (size_t i = 1; i < n; ++i) list += ",1";
    return list;
  };
  auto tokens = [](size_t n) {
    std::string list = "\"$output\"";
    for (size_t i = 1; i < n; ++i) list += ",\"$output\"";
    return list;
  };
  auto located = [](const std::string& line) {
    return "{\"line\":2,\"bytes\":" + std::to_string(line.size()) + "}";
  };
  auto error = [](const std::string& msg, const std::string& input, const std::string& id, const std::string& src) {
    return "{\"type\":\"error\",\"error\":\"" + msg + "\",\"input\":" + input + ",\"id\":\"" + id +
           "\",\"src\":\"" + src + "\"}\n";
  };
  auto input = [](const std::string& id, const std::string& src) {
    return "{\"type\":\"input\",\"id\":\"" + id + "\",\"src\":\"" + src + "\"}\n";
  };
  struct Case {
    const char* name;
    std::string line;  // without its LF
    std::map<std::string, std::string> env;
    std::string err;  // between the lines before and after
    std::string text_err = "";  // the same for "oom_text", when it differs
  };
  std::vector<Case> cases;
  {
    std::string line = "{\"t\":\"d\",\"v\":\"" + std::string(20 << 20, 'x') + "\"}";
    cases.push_back({"too long to read", line, {}, error("out of memory", located(line), "", "")});
  }
  {
    // The envelope is not read, so its id and src are not known. The
    // repeated key keeps the line off the text path, which would read it.
    std::string line = "{\"t\":\"d\",\"t\":\"d\",\"id\":\"p\",\"src\":\"q\",\"v\":[" + ones(3000000) + "]}";
    cases.push_back({"too big to parse", line, {}, error("out of memory", located(line), "", "")});
  }
  {
    // Its text fits, its Value does not: a declined item runs out once its
    // input record is out.
    std::string line = "{\"t\":\"d\",\"id\":\"p\",\"src\":\"q\",\"v\":[" + ones(1000000) + "]}";
    cases.push_back({"too big as a Value", line, {}, error("out of memory", located(line), "", ""),
                     input("p", "q") + error("out of memory", located(line), "p", "q")});
  }
  {
    std::string line = "{\"t\":\"d\",\"id\":\"e\",\"src\":\"s\",\"v\":[" + tokens(1000) + "]}";
    cases.push_back({"too big once directory tokens are expanded", line,
                     {{"QOV_OUTPUT", "/" + std::string(99999, 'o')}},
                     error("out of memory", located(line), "e", "s")});
  }
  {
    std::string line = R"({"t":"d","id":"i","src":"s","v":{"throw_bad_alloc":true}})";
    cases.push_back({"processor out of memory", line, {},
                     input("i", "s") + error("processor panicked", R"({"throw_bad_alloc":true})", "i", "s")});
  }
  {
    // Rebuilding the item for the record needs more than is left.
    std::string line = R"({"t":"d","id":"r","v":{"tighten":16384,"pad":[)" + ones(10000) + "]}}";
    cases.push_back({"item cannot be rebuilt for the record", line, {},
                     input("r", "") + error("processor panicked", located(line), "r", "")});
  }
  for (const char* mode : {"oom", "oom_text"})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mode) + ": " + c.name);
    RunOptions options;
    options.args = {"{}", mode, budget};
    options.env = c.env;
    options.unset_env = kDirVars;
    options.stdin_data = "{\"t\":\"d\",\"v\":1}\n" + c.line + "\n{\"t\":\"d\",\"v\":2}\n";
    RunResult r = test_support::run_program(PROBE_TOOL, options);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, data_line("1") + data_line("2"));
    const bool text = std::string(mode) == "oom_text" && !c.text_err.empty();
    EXPECT_EQ(r.err, echo_lines() + (text ? c.text_err : c.err) + echo_lines());
  }
}

TEST(RunLoop, ClosedStandardOutputDoesNotStopTheRun) {
  RunOptions options;
  options.args = {"{}", "echo"};
  options.unset_env = kDirVars;
  options.close_stdout = true;
  options.stdin_data = "{\"t\":\"d\",\"v\":1}\n{\"t\":\"d\",\"v\":2}\n";
  RunResult r = test_support::run_program(PROBE_TOOL, options);
  EXPECT_EQ(r.exit_code, 0);
  // With nowhere for data to go, both items are still handled and traced, which the records on the
  // error stream prove.
  EXPECT_EQ(r.err, echo_lines() + echo_lines());
}

TEST(RunLoop, StandardOutputClosedByTheReaderIsIgnored) {
  // A reader that went away: writes fail with EPIPE, which must not kill the tool.
  RunOptions options;
  options.args = {"{}", "echo"};
  options.unset_env = kDirVars;
  // Child keeps the input open and lets the test act while the tool runs, where run_program takes
  // the whole input up front.
  test_support::Child child(PROBE_TOOL, options);
  child.write_stdin("{\"t\":\"d\",\"v\":1}\n");
  ASSERT_TRUE(child.wait_for_err_bytes(echo_lines().size(), 10000));
  RunResult r = child.wait();
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunLoop, CtrlCStopsAtTheNextLine) {
  RunOptions options;
  options.args = {"{}", "echo"};
  options.unset_env = kDirVars;
  test_support::Child child(PROBE_TOOL, options);
  child.write_stdin("{\"t\":\"d\",\"v\":1}\n");
  // Waiting for both records of the first item makes sure that the tool is inside its loop before
  // the signal is sent; an earlier signal could hit it during start-up.
  ASSERT_TRUE(child.wait_for_err_bytes(echo_lines().size(), 10000));
  child.signal(SIGINT);
  // The interrupt has no visible effect until the next line arrives.
  usleep(200 * 1000);
  // Asks for one byte more than the first item wrote, so running into the timeout is the wanted
  // result.
  EXPECT_FALSE(child.wait_for_err_bytes(echo_lines().size() + 1, 100));
  // This line only wakes the waiting read. It is dropped and not handled, so it leaves neither an
  // input record nor data.
  child.write_stdin("{\"t\":\"d\",\"v\":2}\n");
  RunResult r = child.wait();
  // Zero means that the tool ended by itself and was not killed by the interrupt.
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, data_line("1"));
  EXPECT_EQ(r.err, echo_lines());
}

}  // namespace
