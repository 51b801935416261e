// EmitSeries keeps its two lines from emit to emit and rewrites only the id
// and the number's last digits: every emit must still give exactly the lines
// of emit_json, also when the number carries, jumps or goes back, the id
// changes length or needs escapes, labels are set, or a value is huge.
#include "toolkit/emit_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "string_writer.h"
#include "toolkit/envelope.h"

namespace {

using test_support::StringWriter;
using toolkit::Value;

struct Step {
  std::string id;
  uint64_t number;
  std::string value;  // compact JSON text
  bool label = false;
};

TEST(EmitSeries, EveryEmitGivesTheLinesOfEmitJson) {
  const std::string huge = "\"" + std::string((size_t{1} << 20) + 10, 'x') + "\"";
  const std::vector<Step> steps = {
      {"0123456789abcdef", 1, "1"},
      {"fedcba9876543210", 2, "{\"a\":[1,2]}"},
      {"fedcba9876543210", 3, "3", true},  // the same id again, with a label
      {"0000000000000000", 9, "null"},      // a jump
      {"1111111111111111", 10, "[]"},       // one digit more
      {"2222222222222222", 11, huge},       // a value past the kept size
      {"3333333333333333", 12, "true"},
      {"4444444444444444", 99, "0"},
      {"5555555555555555", 100, "0"},
      {"short", 101, "1"},                   // another length
      {"6666666666666666", 102, "2"},
      {"66666666666666\"6", 103, "3"},      // needs an escape
      {"666666666666\n666", 104, "4", true},
      {"7777777777777777", 105, "5"},
      {"7777777777777777", 105, "5"},       // the same number
      {"8888888888888888", 7, "6"},         // back, and one digit fewer
      {"\xc3\xa9""99999999999999", 8, "7"},  // non-ASCII
      {"", 0, "8"},
      {"aaaaaaaaaaaaaaaa", 1, "9"},
  };
  for (const std::string prefix : {"/data/in/a.txt:", "we\"ird\\pa\tth:", ""}) {
    toolkit::StateStore state;
    toolkit::WorkQueue queue;
    StringWriter out, err, want_out, want_err;
    toolkit::Context ctx("item", "item-src", {}, state, queue, out, err);
    toolkit::Context want_ctx("item", "item-src", {}, state, queue, want_out, want_err);
    toolkit::EmitSeries series(prefix);
    for (const Step& step : steps) {
      if (step.label) {
        ctx.set_label("k", Value("v"));
        want_ctx.set_label("k", Value("v"));
      }
      series.start(step.id, step.number).append(step.value);
      series.send(ctx);
      ASSERT_TRUE(toolkit::emit_json(want_ctx, step.value, step.id, prefix + std::to_string(step.number)).ok());
      ASSERT_EQ(err.text, want_err.text) << prefix << " " << step.number;
      ASSERT_EQ(out.text, want_out.text) << prefix << " " << step.number;
      EXPECT_TRUE(ctx.labels.empty());
    }
  }
}

}  // namespace
