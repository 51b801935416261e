// The CSV reader on its own: record splitting, quoting, line ends, blank
// lines, UTF-8 failures with their positions, and read failures, each case
// read through buffers of several sizes so that every byte can fall on a
// buffer boundary.
#include "csv_reader.h"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_rows.h"
#include "sys_fakes.h"
#include "test_files.h"
#include "toolkit/json.h"
#include "toolkit/sys.h"

namespace {

using ingest::CsvReader;
using ingest::CsvRecord;

// Each result as a line: a record as the JSON array of its fields, a
// failure as "error: " and its text. The file is read twice in step: by
// next(), and by next_json() into the row text of `names` (an array when
// there are none), which must be the fields written as JSON and fail alike.
std::vector<std::string> read_all(const std::string& path, char delimiter, size_t buffer_size,
                                  uint64_t* consumed = nullptr, const std::vector<std::string>& names = {}) {
  auto fd = toolkit::sys::open_path(path, O_RDONLY);
  auto fd_json = toolkit::sys::open_path(path, O_RDONLY);
  EXPECT_TRUE(fd.ok() && fd_json.ok());
  toolkit::sys::Fd file(*fd), file_json(*fd_json);
  CsvReader reader(file.get(), delimiter, buffer_size), json_reader(file_json.get(), delimiter, buffer_size);
  ingest::CsvRowLayout layout(names);
  CsvRecord record;
  ingest::TextArea row;
  std::string failure, json_failure;
  std::vector<std::string> results;
  for (;;) {
    CsvReader::Outcome outcome = reader.next(record, failure);
    row.truncate(0);
    row.append("head:");  // the row text is appended to what stands before it
    EXPECT_EQ(json_reader.next_json(layout, row, json_failure), outcome) << results.size();
    if (outcome == CsvReader::Outcome::kEnd) break;
    if (outcome == CsvReader::Outcome::kFailure) {
      EXPECT_EQ(json_failure, failure);
      results.push_back("error: " + failure);
      continue;
    }
    const toolkit::Value fields =
        names.empty() ? ingest::csv_record_array(record) : ingest::csv_record_object(record, names, true);
    EXPECT_EQ(row.text(), "head:" + toolkit::to_json(fields));
    results.push_back(toolkit::to_json(ingest::csv_record_array(record)));
  }
  EXPECT_EQ(json_reader.bytes_consumed(), reader.bytes_consumed());
  if (consumed != nullptr) *consumed = reader.bytes_consumed();
  return results;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> results;
  char delimiter = ',';
};

// With size 1 every byte is a buffer of its own, sizes 2, 3 and 5 cut pairs such as CRLF or a
// doubled quote at shifting places, and 8192 takes each test input whole.
const size_t kBufferSizes[] = {1, 2, 3, 5, 8192};

TEST(CsvReader, SplitsRecordsAndFields) {
  const std::vector<Case> cases = {
      {"empty input", "", {}},
      {"only blank lines", "\n\r\n\r\n\r", {}},
      {"LF ends", "a,b\n1,2\n", {R"(["a","b"])", R"(["1","2"])"}},
      {"CRLF ends", "a,b\r\n1,2\r\n", {R"(["a","b"])", R"(["1","2"])"}},
      {"CR ends", "a\rb\r", {R"(["a"])", R"(["b"])"}},
      {"no final end", "a,b", {R"(["a","b"])"}},
      {"blank lines between", "a\n\n\r\n\rb\n", {R"(["a"])", R"(["b"])"}},
      {"blanks are a field", "  \n", {R"(["  "])"}},
      {"empty fields", ",\na,\n,b", {R"(["",""])", R"(["a",""])", R"(["","b"])"}},
      {"differing lengths", "a\nb,c,d\n", {R"(["a"])", R"(["b","c","d"])"}},
      {"no trimming", " a , b \n", {R"([" a "," b "])"}},
      {"quoted delimiter, line ends and doubled quotes", "\"a,b\",\"c\nd\",\"e\"\"f\",\"g\r\nh\"\nz\n",
       {R"(["a,b","c\nd","e\"f","g\r\nh"])", R"(["z"])"}},
      {"empty quoted field", "\"\"\n\"\",\"\"\n", {R"([""])", R"(["",""])"}},
      {"quote inside an unquoted field is text", "a\"b,c\"\n", {R"(["a\"b","c\""])"}},
      {"text after a closing quote joins the field", "\"ab\"cd,e\n", {R"(["abcd","e"])"}},
      {"unterminated quote ends at end of input", "x,\"ab\nc", {R"(["x","ab\nc"])"}},
      {"semicolon delimiter", "a;b,c\n", {R"(["a","b,c"])"}, ';'},
      {"tab delimiter", "a\tb,c\t\n", {R"(["a","b,c",""])"}, '\t'},
      {"quote as delimiter turns quoting off", "a\"\"b\n", {R"(["a","","b"])"}, '"'},
      {"valid multi-byte text", "\xC3\xA9,\xCA\xA4\n", {"[\"\xC3\xA9\",\"\xCA\xA4\"]"}},
      {"characters of three and four bytes", "\xE5\x8C\x97,\xF0\x9F\x9A\x80\n",
       {"[\"\xE5\x8C\x97\",\"\xF0\x9F\x9A\x80\"]"}},
      {"bytes that JSON escapes", "a\\b\x01\x1F\t\b\f\x7F,\"\"\"\\\r\n\"\n",
       {R"(["a\\b\u0001\u001f\t\b\f)" "\x7F" R"(","\"\\\r\n"])"}},
      {"field longer than the read buffer", std::string(20000, 'x') + ",\"" + std::string(9000, 'y') + "\"\n",
       {"[\"" + std::string(20000, 'x') + "\",\"" + std::string(9000, 'y') + "\"]"}},
  };
  ingest_test::ScratchDir dir;
  for (const Case& c : cases) {
    std::string path = dir.write("in.csv", c.input);
    for (size_t size : kBufferSizes) {
      uint64_t consumed = 0;
      EXPECT_EQ(read_all(path, c.delimiter, size, &consumed), c.results)
          << c.name << ", buffer " << size;
      EXPECT_EQ(consumed, c.input.size()) << c.name << ", buffer " << size;
      read_all(path, c.delimiter, size, nullptr, {"k", "\xC3\xA9 \"q\""});  // the rows as objects
    }
  }
}

// Many records of every kind, read through buffers that cut them anywhere:
// a record that fits in one read and one that crosses reads must come out
// alike, and so must the line counts that later failures show.
TEST(CsvReader, RecordsAcrossReadsReadAlike) {
  const std::vector<std::string> pieces = {"ab", "x y", "\xC3\xA9", "\xF0\x9F\x9A\x80", ",", "\t", "\"", "\"\"", "\\",
                                           "\x01", "\n", "\r", "\r\n", ";", std::string(40, 'z')};
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::string input;
    for (int r = 0; r < 60; ++r) {
      for (int f = 0, fields = 1 + static_cast<int>(rng() % 6); f < fields; ++f) {
        if (f > 0) input += ',';
        std::string text;
        for (int k = static_cast<int>(rng() % 5); k > 0; --k) text += pieces[rng() % pieces.size()];
        const unsigned kind = rng() % 8;
        if (kind < 4) {
          std::string quoted;
          for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
          input += "\"" + quoted + "\"" + (kind == 0 ? "tail" : "");  // text after the quote, at times
        } else {
          input += text;
        }
      }
      input += rng() % 3 == 0 ? "\r\n" : rng() % 2 ? "\n" : "\r";
      if (rng() % 20 == 0) input += "\xFF,bad\n";  // a record that fails, and where the later lines stand
    }
    ingest_test::ScratchDir dir;
    const std::string path = dir.write("in.csv", input);
    const std::vector<std::string> whole = read_all(path, ',', 1);
    for (size_t size : {7, 64, 100, 1000, 8192}) {
      EXPECT_EQ(read_all(path, ',', size), whole) << "round " << round << ", buffer " << size;
      read_all(path, '\t', size, nullptr, {"k", "\xC3\xA9 \"q\""});
    }
  }
}

// Builds the expected text for one bad record. Records, fields and bytes count from 0 and lines
// from 1; the byte is where the record starts in the file, while the index is the length of the
// valid text before the bad byte within the unquoted field.
std::string utf8_error(int record, int line, int field, int byte, int index) {
  return "error: CSV parse error: record " + std::to_string(record) + " (line " + std::to_string(line) +
         ", field: " + std::to_string(field) + ", byte: " + std::to_string(byte) +
         "): invalid utf-8: invalid UTF-8 in field " + std::to_string(field) + " near byte index " +
         std::to_string(index);
}

TEST(CsvReader, RecordsThatAreNotUtf8FailWithTheirPosition) {
  const std::vector<Case> cases = {
      {"second record, second field", "a,b\nx,\xFF\n1,2\n",
       {R"(["a","b"])", utf8_error(1, 2, 1, 4, 0), R"(["1","2"])"}},
      {"valid beginning of the field", "ok\n\n\"a\xC3\xA9\xC3\"\n",
       {R"(["ok"])", utf8_error(1, 3, 0, 4, 3)}},
      // Each half of the character is alone in its field.
      {"character split by the delimiter", "\xC3,\xA9\n", {utf8_error(0, 1, 0, 0, 0)}},
      {"position after CRLF and a quoted line end", "a\r\n\"x\ny\"\r\n\r\nq,\xE2\x82\n",
       {R"(["a"])", R"(["x\ny"])", utf8_error(2, 5, 1, 12, 0)}},
      {"CR ends count as lines", "a\rb\r\r\xFF", {R"(["a"])", R"(["b"])", utf8_error(2, 4, 0, 5, 0)}},
      // The valid beginning counts the bytes as read, not their escapes.
      {"escaped bytes before the fault", "a,\"x\"\"\t\\\x01\xC3\"\n", {utf8_error(0, 1, 1, 0, 5)}},
      {"fault after a long ASCII run", std::string(40, 'a') + ",b" + std::string(30, 'c') + "\xE2\x82\n",
       {utf8_error(0, 1, 1, 0, 31)}},
      {"fault in a field past the header names", "a,b,c\xFF\n", {utf8_error(0, 1, 2, 0, 1)}},
  };
  ingest_test::ScratchDir dir;
  for (const Case& c : cases) {
    std::string path = dir.write("in.csv", c.input);
    for (size_t size : kBufferSizes) {
      EXPECT_EQ(read_all(path, c.delimiter, size), c.results) << c.name << ", buffer " << size;
      EXPECT_EQ(read_all(path, c.delimiter, size, nullptr, {"k", "\xC3\xA9 \"q\""}), c.results)
          << c.name << ", buffer " << size << ", with keys";
    }
  }
}

TEST(CsvReader, ReadFailureEndsTheReading) {
  ingest_test::ScratchDir dir;
  std::string path = dir.write("in.csv", "a,b\n1,2\n3,4\n");
  test_fakes::ScriptedEnv env;
  std::map<int, int> reads;  // read_all reads the file through two descriptors
  env.on_read = [&](int fd, void*, size_t) -> std::optional<ssize_t> {
    if (++reads[fd] < 3) return std::nullopt;
    errno = EIO;
    return -1;
  };
  // Four-byte reads: "a,b\n" and "1,2\n" arrive, then the read fails.
  EXPECT_EQ(read_all(path, ',', 4),
            (std::vector<std::string>{R"(["a","b"])", R"(["1","2"])",
                                      "error: Input/output error (os error 5)"}));
}

// Opening a directory for reading succeeds on Linux; the error comes from the first read.
TEST(CsvReader, DirectoryFailsOnFirstRead) {
  ingest_test::ScratchDir dir;
  EXPECT_EQ(read_all(dir.path(), ',', 8192),
            (std::vector<std::string>{"error: Is a directory (os error 21)"}));
}

}  // namespace
