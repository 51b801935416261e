// The target file and row of an item given as compact text: the same
// whether its members are read from the transcoder's index or scanned.
#include "text_item.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "toolkit/compact_json.h"

namespace {

struct PickCase {
  std::string item;   // as the transcoder reads it
  std::string path;   // expected; "-" for the default file
  std::string row;    // expected; empty for the whole item
};

TEST(TextItem, FileAndRowAreTheSameFromTheIndexAndFromTheText) {
  const PickCase cases[] = {
      {R"({"file":"a.txt","row":{"x":1}})", "a.txt", R"({"x":1})"},
      {R"({"row":[1,2],"file":"b"})", "b", "[1,2]"},
      {R"({"row":1})", "-", "1"},
      {R"({"file":1,"row":null})", "-", "null"},
      {R"({"file":"a\\b\"c","row":"r"})", "a\\b\"c", R"("r")"},
      {R"({"x":{"file":"inner","row":0},"file":"outer"})", "outer", ""},
      {R"({"fil":"x","rows":1,"filename":"y"})", "-", ""},
      {R"({})", "-", ""},
      {R"("just text")", "-", ""},
      {R"([{"file":"f"}])", "-", ""},
  };
  for (const PickCase& c : cases) {
    std::string text;
    toolkit::CompactObjectIndex top, nested;
    ASSERT_TRUE(toolkit::transcode_json_indexed(c.item, text, "none", top, nested)) << c.item;
    const std::string want_row = c.row.empty() ? text : c.row;
    const std::string want_path = c.path == "-" ? "default" : c.path;
    std::string scratch;
    const spool::TextItem scanned = spool::pick_text_item(text, "default", scratch);
    EXPECT_EQ(scanned.path, want_path) << c.item;
    EXPECT_EQ(scanned.row, want_row) << c.item;
    const toolkit::KnownCompactMembers known(text, top);
    const spool::TextItem indexed = spool::pick_text_item(text, "default", scratch);
    EXPECT_EQ(indexed.path, want_path) << c.item;
    EXPECT_EQ(indexed.row, want_row) << c.item;
  }
}

}  // namespace
