// Read failures in the middle of a file, injected through the syscall seam:
// the readers report them (or not, inside the skip range), stop reading and
// still send the summary, except when the CSV header cannot be read.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_rows.h"
#include "line_readers.h"
#include "row_output.h"
#include "settings.h"
#include "string_writer.h"
#include "sys_fakes.h"
#include "test_files.h"
#include "toolkit/context.h"

namespace {

using test_support::StringWriter;

using Reader = void (*)(toolkit::sys::Fd, const ingest::Settings&, ingest::RowEmitter&);

struct Outcome {
  std::string out, err;
};

// Reads `content` from a file whose reads return at most `chunk` bytes and
// fail with EIO from read number `failing_read` on.
Outcome read_with_failure(Reader reader, const std::string& content, const ingest::Settings& settings,
                          size_t chunk, int failing_read) {
  ingest_test::ScratchDir dir;
  std::string path = dir.write("f", content);
  auto fd = toolkit::sys::open_path(path, O_RDONLY);
  EXPECT_TRUE(fd.ok());

  test_fakes::ScriptedEnv env;
  int reads = 0;
  env.on_read = [&](int fd, void* buf, size_t n) -> std::optional<ssize_t> {
    if (++reads >= failing_read) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, buf, std::min(n, chunk));
  };

  toolkit::StateStore state;
  toolkit::WorkQueue queue;
  StringWriter out, err;
  toolkit::Context ctx("", "", {}, state, queue, out, err);
  ingest::RowEmitter rows("f", nullptr, ctx);
  reader(toolkit::sys::Fd(*fd), settings, rows);
  return {out.text, err.text};
}

const char kEio[] = "Input/output error (os error 5)";

std::string error_line(const std::string& message, const std::string& input) {
  return "{\"type\":\"error\",\"error\":\"" + message + "\",\"input\":" + input + ",\"id\":\"\",\"src\":\"\"}\n";
}

// Only the error records and the summaries matter here; the rows before the
// failure are the readers' ordinary output.
std::vector<std::string> errors_and_summary(const Outcome& o) {
  std::vector<std::string> lines;
  for (const std::string* text : {&o.err, &o.out}) {
    for (size_t begin = 0; begin < text->size();) {
      size_t end = text->find('\n', begin) + 1;  // every line ends in LF
      std::string line = text->substr(begin, end - begin);
      if (line.rfind("{\"type\":\"error\"", 0) == 0 || line.rfind("{\"t\":\"m\"", 0) == 0) lines.push_back(line);
      begin = end;
    }
  }
  return lines;
}

std::string summary_line(const char* format, int rows) {
  return "{\"t\":\"m\",\"v\":{\"file\":\"f\",\"format\":\"" + std::string(format) + "\",\"rows\":" +
         std::to_string(rows) + "}}\n";
}

TEST(ReadFailure, LineReadersReportOutsideTheSkipRange) {
  struct Case {
    Reader reader;
    const char* format;
    uint64_t skip;
    std::vector<std::string> want;
  };
  // "1\n" arrives, then the second read fails: the failure is unit 1.
  const std::vector<Case> cases = {
      {ingest::read_lines, "lines", 0,
       {error_line(std::string("io error: ") + kEio, R"({"path":"f","line":2})"), summary_line("lines", 1)}},
      {ingest::read_ndjson, "ndjson", 1,
       {error_line(std::string("io error: ") + kEio, R"({"path":"f","line":2})"), summary_line("ndjson", 0)}},
      {ingest::read_ndjson, "ndjson", 2, {summary_line("ndjson", 0)}},
  };
  for (const Case& c : cases) {
    ingest::Settings settings;
    settings.skip = c.skip;
    Outcome o = read_with_failure(c.reader, "1\n2\n3\n", settings, 2, 2);
    EXPECT_EQ(errors_and_summary(o), c.want) << c.format << " skip " << c.skip;
  }
}

TEST(ReadFailure, CsvAfterTheHeaderEndsWithTheSummary) {
  ingest::Settings settings;
  settings.format = "csv";
  settings.skip = 5;  // reported all the same
  Outcome o = read_with_failure(ingest::read_csv, "h\n1\n2\n", settings, 2, 3);
  EXPECT_EQ(errors_and_summary(o),
            (std::vector<std::string>{error_line(std::string("csv parse error: ") + kEio, R"({"path":"f","row":2})"),
                                      summary_line("csv", 0)}));
}

TEST(ReadFailure, CsvInTheHeaderEndsWithoutSummary) {
  ingest::Settings settings;
  settings.format = "csv";
  Outcome o = read_with_failure(ingest::read_csv, "head,er\n1\n", settings, 2, 2);
  EXPECT_EQ(errors_and_summary(o),
            (std::vector<std::string>{error_line(std::string("csv header error: ") + kEio, R"({"path":"f"})")}));
  EXPECT_EQ(o.out, "");
}

}  // namespace
