// The row emitter keeps one record and its id and source texts from row to
// row: each row must still carry its own index, id, source and value, also
// when the index gains a digit, jumps, or directory paths are contracted.
#include "row_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "string_writer.h"
#include "toolkit/context.h"
#include "toolkit/json.h"
#include "toolkit/stable_id.h"

namespace {

using test_support::StringWriter;
using toolkit::Value;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

TEST(RowEmitter, EveryRowCarriesItsOwnIndexIdAndSource) {
  // Steps of one, carries into a new digit, and jumps (skipped or failed
  // units in between).
  const std::vector<uint64_t> units = {0,   1,    8,    9,    10,   11,   18,    19,    20,   98,  99,  100,
                                       101, 1098, 1099, 1100, 1101, 1103, 19998, 19999, 20000, 20001};
  for (const bool with_dirs : {false, true}) {
    toolkit::StateStore state;
    toolkit::WorkQueue queue;
    StringWriter out, err;
    toolkit::Dirs dirs;
    if (with_dirs) dirs.push_back({"input", "/data/in"});
    toolkit::Context ctx("item", "item-src", dirs, state, queue, out, err);
    ingest::RowEmitter rows("/data/in/a.txt", nullptr, ctx);
    for (uint64_t unit : units) rows.emit_row(unit, Value("/data/in/row" + std::to_string(unit)));

    const std::vector<std::string> traces = lines_of(err.text), data = lines_of(out.text);
    ASSERT_EQ(traces.size(), units.size());
    ASSERT_EQ(data.size(), units.size());
    const std::string file = with_dirs ? "$input/a.txt" : "/data/in/a.txt";
    for (size_t i = 0; i < units.size(); ++i) {
      const std::string index = std::to_string(units[i]);
      const std::string id = toolkit::stable_id("/data/in/a.txt:" + index);
      const std::string src = "/data/in/a.txt:" + std::to_string(units[i] + 1);
      EXPECT_EQ(traces[i], R"({"type":"trace","id":")" + id + R"(","src":")" + src +
                               R"(","labels":{},"channel":"data"})");
      const std::string row = (with_dirs ? "$input/row" : "/data/in/row") + index;
      EXPECT_EQ(data[i], R"({"t":"d","id":")" + id + R"(","src":")" + src + R"(","v":{"file":")" + file +
                             R"(","row_idx":)" + index + R"(,"row":")" + row + R"("}})");
    }
  }
}

}  // namespace
