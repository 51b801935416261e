// End-to-end tests through the real ingest binary: every byte on standard
// output and standard error is compared.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "test_files.h"
#include "toolkit/json.h"

namespace {

using ingest_test::Expected;
using ingest_test::item;
using ingest_test::json_quoted;
using ingest_test::run_ingest;
using ingest_test::ScratchDir;

// One file "f" read with one item {"path":"f"}.
struct FileCase {
  const char* name;
  std::string content;
  std::string settings;
  std::function<void(Expected&)> expect;  // what follows the input record
  bool directory = false;                 // "f" is a directory instead
};

// Each case gets a fresh directory and one run of the binary, and both streams are compared whole,
// so a missing or extra record fails too. The exit code must be 0 even for cases that report
// errors. A failed mkdir ends the whole loop, because ASSERT_EQ returns from this function, which
// therefore has to return void.
void run_file_cases(const std::vector<FileCase>& cases) {
  for (const FileCase& c : cases) {
    ScratchDir dir;
    if (c.directory)
      ASSERT_EQ(mkdir(dir.file("f").c_str(), 0777), 0);
    else
      dir.write("f", c.content);
    Expected want;
    // Comes before expect() because it sets the id and src, both empty here, that error() and
    // summary() write into their records.
    want.input();
    c.expect(want);
    auto got = run_ingest(dir.path(), c.settings, item(R"({"path":"f"})"));
    EXPECT_EQ(got.out, want.out) << c.name;
    EXPECT_EQ(got.err, want.err) << c.name;
    EXPECT_EQ(got.exit_code, 0) << c.name;
  }
}

const char kLines[] = R"({"format":"lines"})";
const char kCsv[] = R"({"format":"csv"})";

// Row indexes count the lines of the file, while the summary counts the rows let out. With skip 2
// and limit 0 over a to e, the one row is "c" with index 2, and the summary says 1. A CR is
// dropped only in front of an LF, so the last line "y\rz\r" keeps both of its own.
TEST(Ingest, PlainLines) {
  run_file_cases({
      {"empty line is a row", "a\n\nb\n", kLines,
       [](Expected& e) { e.row("f", 0, "\"a\"").row("f", 1, "\"\"").row("f", 2, "\"b\"").summary("f", "lines", 3); }},
      {"CRLF removed, other CR kept", "x\r\ny\rz\r", kLines,
       [](Expected& e) { e.row("f", 0, "\"x\"").row("f", 1, R"("y\rz\r")").summary("f", "lines", 2); }},
      {"blanks are a row", "  \n", kLines, [](Expected& e) { e.row("f", 0, "\"  \"").summary("f", "lines", 1); }},
      {"empty file", "", kLines, [](Expected& e) { e.summary("f", "lines", 0); }},
      {"skip 2 and limit 0 let one row out", "a\nb\nc\nd\ne\n", R"({"format":"lines","skip":2,"limit":0})",
       [](Expected& e) { e.row("f", 2, "\"c\"").summary("f", "lines", 1); }},
      {"limit 2", "a\nb\nc\n", R"({"format":"lines","limit":2})",
       [](Expected& e) { e.row("f", 0, "\"a\"").row("f", 1, "\"b\"").summary("f", "lines", 2); }},
      {"skip and limit of the wrong kind are ignored", "a\nb\n", R"({"format":"lines","skip":2.0,"limit":"1"})",
       [](Expected& e) { e.row("f", 0, "\"a\"").row("f", 1, "\"b\"").summary("f", "lines", 2); }},
      {"line not valid UTF-8 is reported and skipped", "a\n\xFF\r\nb", kLines,
       [](Expected& e) {
         e.row("f", 0, "\"a\"")
             .error("io error: stream did not contain valid UTF-8", R"({"path":"f","line":2})")
             .row("f", 2, "\"b\"")
             .summary("f", "lines", 2);
       }},
      {"nothing is reported inside the skip range", "\xFF\na\nb\n", R"({"format":"lines","skip":2})",
       [](Expected& e) { e.row("f", 2, "\"b\"").summary("f", "lines", 1); }},
      {"a line longer than the read buffer", std::string(20000, 'x') + "\ny", kLines,
       [](Expected& e) {
         e.row("f", 0, "\"" + std::string(20000, 'x') + "\"").row("f", 1, "\"y\"").summary("f", "lines", 2);
       }},
  });
}

// Each byte JSON escapes, and a character of two bytes, at every place in
// lines of every length up to a few vector words: the rows must be the
// strings the JSON writer gives.
TEST(Ingest, PlainLinesEscapeAtEveryPlace) {
  const std::vector<std::string> specials = {"\"", "\\", "\t", "\x01", "\x1F", "\r", "\xC3\xA9", "\x7F"};
  std::string content;
  std::vector<std::string> rows;
  // Lengths 1 to 40 give 820 places; times 8 specials, less the 40 lines that would end in CR,
  // this makes 6520 rows in one file.
  for (size_t length = 1; length <= 40; ++length)
    for (size_t at = 0; at < length; ++at)
      for (const std::string& special : specials) {
        if (special == "\r" && at + 1 == length) continue;  // a CR before the LF is the line end
        const std::string line = std::string(at, 'a') + special + std::string(length - at - 1, 'b');
        content += line + "\n";
        std::string row;
        toolkit::write_json_string(line, row);
        rows.push_back(row);
      }
  run_file_cases({{"escapes", content, kLines, [&](Expected& e) {
                     // Skipped combinations go into neither content nor rows, so k is also the
                     // line's index in the file.
                     for (size_t k = 0; k < rows.size(); ++k) e.row("f", k, rows[k]);
                     e.summary("f", "lines", rows.size());
                   }}});
}

// Rows are the parsed values written again, not the input text: "[1, 2]" becomes "[1,2]" and 1E2
// becomes 100.0. Settings of "{}" name no format, and the summaries then say ndjson. An entirely
// empty line gives neither row nor error but uses its index, while a line of blanks is a parse
// error.
TEST(Ingest, Ndjson) {
  const std::string nested127 = std::string(127, '[') + std::string(127, ']');
  const std::string nested128 = std::string(128, '[') + std::string(128, ']');
  run_file_cases({
      {"empty line uses its index", "{\"a\":1}\n\n[1, 2]\n", "{}",
       [](Expected& e) { e.row("f", 0, R"({"a":1})").row("f", 2, "[1,2]").summary("f", "ndjson", 2); }},
      {"scalars, keys in line order, repeated key", "5\nnull\n\"s\"\n{\"b\":1,\"a\":2,\"b\":3}\n1E2\n", "{}",
       [](Expected& e) {
         // The repeated key "b" keeps its first place and takes its last value, 3.
         e.row("f", 0, "5").row("f", 1, "null").row("f", 2, "\"s\"").row("f", 3, R"({"b":3,"a":2})")
             .row("f", 4, "100.0").summary("f", "ndjson", 5);
       }},
      {"blanks, trailing text, BOM", "   \n{}{}\n 1 \t\n\xEF\xBB\xBF{}\n", "{}",
       [](Expected& e) {
         // A line may hold one value only: in "{}{}" the second pair begins at column 3 and is
         // refused. A byte order mark is not skipped, so that line fails at column 1.
         e.error("invalid JSON: EOF while parsing a value at line 1 column 3", R"({"path":"f","line":1,"raw":"   "})")
             .error("invalid JSON: trailing characters at line 1 column 3", R"({"path":"f","line":2,"raw":"{}{}"})")
             .row("f", 2, "1")
             .error("invalid JSON: expected value at line 1 column 1",
                    "{\"path\":\"f\",\"line\":4,\"raw\":\"\xEF\xBB\xBF{}\"}")
             .summary("f", "ndjson", 1);
       }},
      {"CRLF removed, last line without LF", "[1]\r\n[2]", "{}",
       [](Expected& e) { e.row("f", 0, "[1]").row("f", 1, "[2]").summary("f", "ndjson", 2); }},
      {"skip 1 hides only the first bad line", "bad\nbad\n", R"({"skip":1})",
       [](Expected& e) {
         e.error("invalid JSON: expected value at line 1 column 1", R"({"path":"f","line":2,"raw":"bad"})")
             .summary("f", "ndjson", 0);
       }},
      {"limit 1 counts rows, not lines", "x\n{}\n[\n", R"({"limit":1})",
       [](Expected& e) {
         e.error("invalid JSON: expected value at line 1 column 1", R"({"path":"f","line":1,"raw":"x"})")
             .row("f", 1, "{}")
             .summary("f", "ndjson", 1);
       }},
      {"127 levels parse, 128 do not", nested127 + "\n" + nested128 + "\n", "{}",
       [&](Expected& e) {
         // Column 128 is the opening bracket that goes one level too deep.
         e.row("f", 0, nested127)
             .error("invalid JSON: recursion limit exceeded at line 1 column 128",
                    R"({"path":"f","line":2,"raw":")" + nested128 + "\"}")
             .summary("f", "ndjson", 1);
       }},
      {"escapes go through the reader: decoded, or reported", R"({"a":"\u00e9\n"})" "\n" R"(["\ud800"])" "\n", "{}",
       [](Expected& e) {
         // Column 9 is the closing quote, where the escape of a trailing surrogate would have to
         // begin. The raw member holds the line as it stood, so JSON doubles its backslash.
         e.row("f", 0, "{\"a\":\"\xC3\xA9\\n\"}")
             .error("invalid JSON: lone leading surrogate in hex escape at line 1 column 9",
                    R"({"path":"f","line":2,"raw":"[\"\\ud800\"]"})")
             .summary("f", "ndjson", 1);
       }},
      {"line not valid UTF-8", "\"\xC3\"\n1\n", "{}",
       [](Expected& e) {
         // This error has no raw member, unlike the parse errors: the line's bytes are not valid
         // text for a JSON string.
         e.error("io error: stream did not contain valid UTF-8", R"({"path":"f","line":1})")
             .row("f", 1, "1")
             .summary("f", "ndjson", 1);
       }},
  });
}

// With a header, indexes count the records after it, blank lines not included. A short record
// leaves out the names it has no field for. A header that fails ends the file without a summary,
// while a record that is not UTF-8 is reported and reading goes on.
TEST(Ingest, Csv) {
  const std::string bad_header =
      "csv header error: CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: "
      "invalid UTF-8 in field 0 near byte index 0";
  run_file_cases({
      {"fewer and more fields than names", "a,b\n1,2\n3\n4,5,6\n", kCsv,
       [](Expected& e) {
         // The third record has a field too many, and its zero-based position 2 gives the name
         // col_2. Where the header already has a col_2, the made-up name meets the same key and
         // the later value wins.
         e.row("f", 0, R"({"a":"1","b":"2"})").row("f", 1, R"({"a":"3"})")
             .row("f", 2, R"({"a":"4","b":"5","col_2":"6"})").summary("f", "csv", 3);
       }},
      {"repeated name", "a,a\n1,2\n", kCsv,
       [](Expected& e) { e.row("f", 0, R"({"a":"2"})").summary("f", "csv", 1); }},
      {"col_k meets a header name", "a,col_2\n1,2,3\n", kCsv,
       [](Expected& e) { e.row("f", 0, R"({"a":"1","col_2":"3"})").summary("f", "csv", 1); }},
      {"no header: arrays from row 0", "x,y\n", R"({"format":"csv","csv_header":false})",
       [](Expected& e) { e.row("f", 0, R"(["x","y"])").summary("f", "csv", 1); }},
      {"header only", "a,b\n", kCsv, [](Expected& e) { e.summary("f", "csv", 0); }},
      {"empty file with header", "", kCsv, [](Expected& e) { e.summary("f", "csv", 0); }},
      {"empty file without header", "", R"({"format":"csv","csv_header":false})",
       [](Expected& e) { e.summary("f", "csv", 0); }},
      {"blank lines use no index", "h\n1\n\n2\n", kCsv,
       [](Expected& e) { e.row("f", 0, R"({"h":"1"})").row("f", 1, R"({"h":"2"})").summary("f", "csv", 2); }},
      {"blanks are a field", "h\n  \n", kCsv, [](Expected& e) { e.row("f", 0, R"({"h":"  "})").summary("f", "csv", 1); }},
      {"quoted field over several lines is one unit", "h,i\n\"a,\n\"\"b\"\"\",x\nc\n", kCsv,
       [](Expected& e) {
         // The comma and line end inside the quotes are text and each doubled quote becomes one,
         // so the first record spans two lines and still takes only index 0.
         e.row("f", 0, R"({"h":"a,\n\"b\"","i":"x"})").row("f", 1, R"({"h":"c"})").summary("f", "csv", 2);
       }},
      {"tab delimiter", "a\tb\n1,2\t3\n", R"({"format":"csv","csv_delim":"\t"})",
       [](Expected& e) { e.row("f", 0, R"({"a":"1,2","b":"3"})").summary("f", "csv", 1); }},
      {"failure inside the skip range is reported", "h\nr0\n\xFF\nr2\nr3\n", R"({"format":"csv","skip":2})",
       [](Expected& e) {
         // Byte 5 is "h\n" (2) plus "r0\n" (3). The parser counts the header as record 0 and the
         // row member counts data records from one, so both say 2 for the record with index 1.
         // Skip 2 covers that index, yet the error is reported, unlike in the line formats.
         e.error("csv parse error: CSV parse error: record 2 (line 3, field: 0, byte: 5): invalid utf-8: "
                 "invalid UTF-8 in field 0 near byte index 0",
                 R"({"path":"f","row":2})")
             .row("f", 2, R"({"h":"r2"})").row("f", 3, R"({"h":"r3"})").summary("f", "csv", 2);
       }},
      {"limit stops before later failures", "h\n1\n2\n\xFF\n", R"({"format":"csv","limit":2})",
       [](Expected& e) { e.row("f", 0, R"({"h":"1"})").row("f", 1, R"({"h":"2"})").summary("f", "csv", 2); }},
      {"limit 0 lets one row out", "h\n1\n2\n", R"({"format":"csv","limit":0})",
       [](Expected& e) { e.row("f", 0, R"({"h":"1"})").summary("f", "csv", 1); }},
      {"header not valid UTF-8", "\xFF\n1\n", kCsv, [&](Expected& e) { e.error(bad_header, R"({"path":"f"})"); }},
  });
}

TEST(Ingest, Directory) {
  const std::string io = "io error: Is a directory (os error 21)";
  const char* csv_text = "Is a directory (os error 21)";
  run_file_cases({
      {"lines", "", kLines,
       [&](Expected& e) { e.error(io, R"({"path":"f","line":1})").summary("f", "lines", 0); }, true},
      {"ndjson", "", "{}",
       [&](Expected& e) { e.error(io, R"({"path":"f","line":1})").summary("f", "ndjson", 0); }, true},
      {"failure inside the skip range", "", R"({"skip":5})", [](Expected& e) { e.summary("f", "ndjson", 0); },
       true},
      {"csv header", "", kCsv,
       [&](Expected& e) { e.error(std::string("csv header error: ") + csv_text, R"({"path":"f"})"); }, true},
      {"csv without header", "", R"({"format":"csv","csv_header":false})",
       [&](Expected& e) {
         // Without a header the failed read already belongs to the first data record, row 1, and
         // the summary is still written.
         e.error(std::string("csv parse error: ") + csv_text, R"({"path":"f","row":1})").summary("f", "csv", 0);
       },
       true},
  });
}

// The cases fix the order of the checks: path, delimiter, opening the file, format name. An empty
// csv_delim with no path reports the path; ";;" with a missing file reports the delimiter, even
// for format lines; "CSV" with a missing file reports the failed open.
TEST(Ingest, FailuresBeforeReadingGiveOneErrorAndNoSummary) {
  struct Case {
    std::string settings;
    std::string v;  // the item's v; echoed as the error's input
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{}", "{}", "missing 'path' in input"},
      {"{}", R"({"path":5})", "missing 'path' in input"},
      {"{}", R"(["f"])", "missing 'path' in input"},
      {R"({"csv_delim":""})", R"({"file":"f"})", "missing 'path' in input"},
      {R"({"csv_delim":""})", R"({"path":"f"})", R"(csv_delim must be a single ASCII byte, got "" (0 bytes))"},
      {R"({"format":"lines","csv_delim":";;"})", R"({"path":"missing"})",
       R"(csv_delim must be a single ASCII byte, got ";;" (2 bytes))"},
      {R"({"csv_delim":"\ue000"})", R"({"path":"f"})",
       R"(csv_delim must be a single ASCII byte, got "\u{e000}" (3 bytes))"},
      {R"({"format":"NDJSON"})", R"({"path":"f"})", "unknown format 'NDJSON'"},
      {R"({"format":"CSV"})", R"({"path":"missing"})", "cannot open missing: No such file or directory (os error 2)"},
      {"{}", R"({"path":""})", "cannot open : No such file or directory (os error 2)"},
      {"{}", R"({"path":"f\u0000x"})",
       std::string("cannot open f") + '\0' + "x: file name contained an unexpected NUL byte"},
  };
  // Because "f" exists, a path cut short at its NUL byte would open this file, and the last case
  // would see no error.
  ScratchDir dir;
  dir.write("f", "1\n");
  for (const Case& c : cases) {
    Expected want;
    want.input().error(c.message, c.v);
    auto got = run_ingest(dir.path(), c.settings, item(c.v));
    EXPECT_EQ(got.out, "") << c.settings << " " << c.v;
    EXPECT_EQ(got.err, want.err) << c.settings << " " << c.v;
  }
}

// Row ids and sources come from path and index alone, so two items naming the same file give the
// same row ids. The item's own id and src appear in its input, summary and error records.
TEST(Ingest, RowIdsSourcesAndItemIdentity) {
  ScratchDir dir;
  dir.write("a.txt", "one\ntwo\n");
  std::string input = item(R"({"path":"a.txt"})", "item-1", "origin") + item(R"({"path":"a.txt"})") +
                      item(R"({"path":"missing"})", "item-3", "o3");
  Expected want;
  want.input("item-1", "origin").row("a.txt", 0, "\"one\"").row("a.txt", 1, "\"two\"").summary("a.txt", "lines", 2);
  // A second item starts its counts afresh.
  want.input().row("a.txt", 0, "\"one\"").row("a.txt", 1, "\"two\"").summary("a.txt", "lines", 2);
  want.input("item-3", "o3").error("cannot open missing: No such file or directory (os error 2)", R"({"path":"missing"})");
  auto got = run_ingest(dir.path(), kLines, input);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
  // The id is the 8-byte BLAKE2b of "a.txt:0", independent of the helper above.
  EXPECT_NE(got.out.find("{\"t\":\"d\",\"id\":\"00b6506aabd3fb3e\",\"src\":\"a.txt:1\""), std::string::npos);
}

TEST(Ingest, PassthroughFieldsOpenEveryRecord) {
  ScratchDir dir;
  dir.write("f", "a\nb\n");
  // The item carries file, row and row_idx, names that the record itself uses. They are left out
  // of the passed members, so the first record says "f" and 0, not "x" and 9.
  const char v[] = R"({"path":"f","tag":{"k":[1]},"file":"x","row":1,"row_idx":9})";
  const char before[] = R"("path":"f","tag":{"k":[1]})";
  Expected want;
  want.input().row("f", 0, "\"a\"", "", before).row("f", 1, "\"b\"", "", before).summary("f", "lines", 2);
  auto got = run_ingest(dir.path(), R"({"format":"lines","passthrough_input":true})", item(v));
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
}

TEST(Ingest, DirectoryTokensAreContractedOnOutputOnly) {
  ScratchDir dir;
  const std::string in = dir.path();
  // The second line starts with the directory's path but goes on with a letter instead of a slash,
  // so it names nothing below the directory and must stay as it is.
  dir.write("f", in + "/x\n" + in + "x\n");
  Expected want;
  // id and src use the expanded path; strings in the record show the token.
  want.input().row(in + "/f", 0, R"("$input/x")", "$input/f").row(in + "/f", 1, json_quoted(in + "x"), "$input/f")
      .summary("$input/f", "lines", 2);
  // Errors show the expanded path in the message and in the echoed input, although the item was
  // written with the token.
  want.input().error("cannot open " + in + "/missing: No such file or directory (os error 2)",
                     "{\"path\":" + json_quoted(in + "/missing") + "}");
  auto got = run_ingest(dir.path(), kLines, item(R"({"path":"$input/f"})") + item(R"({"path":"$input/missing"})"),
                        {{"QOV_INPUT", in}});
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
}

// A blocking open of a FIFO for reading waits for a writer, and there is none here, so the run can
// end only if ingest opens without waiting. A read then gives end of file at once, which counts as
// an empty file.
TEST(Ingest, FifoWithoutWriterReadsAsEmpty) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0666), 0);
  Expected want;
  want.input().summary("p", "ndjson", 0);
  auto got = run_ingest(dir.path(), "{}", item(R"({"path":"p"})"));
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
}

}  // namespace
