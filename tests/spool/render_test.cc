// The exact bytes of each row format, and the reasons a row cannot be rendered.
#include "row_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/json.h"

namespace {

using spool::WriterSettings;
using toolkit::Value;

// EXPECT is used because GoogleTest's fatal ASSERT macros only work in functions that return void.
// Bad JSON is therefore recorded as a failure and a default Value is returned, so the caller can
// carry on.
Value json(const std::string& text) {
  auto parsed = toolkit::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : Value();
}

// Sets only the two fields these tests vary. The format name is not checked here, so unknown names
// reach the renderer.
WriterSettings settings_for(const std::string& format, std::vector<std::string> columns = {}) {
  WriterSettings s;
  s.format = format;
  s.csv_columns = std::move(columns);
  return s;
}

// Shared by both table tests: where rendering must fail, expected holds the status message instead
// of bytes.
struct RenderCase {
  std::string format;
  std::vector<std::string> columns;
  std::string row;       // JSON text of the row
  std::string expected;  // the bytes appended
};

TEST(RenderRow, WritesTheExactBytesOfEachFormat) {
  // Quotes appear around a field with a comma, quote, CR or LF, but not for spaces or tabs alone.
  // A lone empty column is the exception: {} with column a gives a quoted empty field, so the
  // record is not a blank line, while columns a and b give just a comma.
  const std::vector<RenderCase> cases = {
      {"ndjson", {}, R"("say \"hi\"\n")", "\"say \\\"hi\\\"\\n\"\n"},
      {"ndjson", {}, "null", "null\n"},
      {"ndjson", {}, R"({"b":1.0,"a":[1,-2,1e3,"\u00e9"]})", "{\"b\":1.0,\"a\":[1,-2,1000.0,\"\xC3\xA9\"]}\n"},
      {"lines", {}, R"("say \"hi\"")", "say \"hi\"\n"},
      {"lines", {}, R"("two\nlines")", "two\nlines\n"},
      {"lines", {}, R"("")", "\n"},
      {"lines", {}, "null", "null\n"},
      {"lines", {}, R"({"b":"x","a":null})", "{\"b\":\"x\",\"a\":null}\n"},
      {"lines", {}, "[1,\"x\"]", "[1,\"x\"]\n"},
      {"csv", {"a", "b"}, R"({"a":1,"b":"x,y"})", "1,\"x,y\"\n"},
      {"csv", {"a"}, R"({"a":"say \"hi\""})", "\"say \"\"hi\"\"\"\n"},
      {"csv", {"a", "b"}, R"({"a":"cr\r","b":"lf\n"})", "\"cr\r\",\"lf\n\"\n"},
      {"csv", {"a", "b", "c"}, R"({"a":" sp\tace ","b":"007","c":"\u00e9t\u00e9"})", " sp\tace ,007,\xC3\xA9t\xC3\xA9\n"},
      {"csv", {"a"}, "{}", "\"\"\n"},
      {"csv", {"a"}, R"({"a":null})", "\"\"\n"},
      {"csv", {"a"}, R"({"a":""})", "\"\"\n"},
      {"csv", {"a", "b"}, "{}", ",\n"},
      {"csv", {"a", "b", "c"}, R"({"b":true,"c":false})", ",true,false\n"},
      {"csv", {"a", "b", "c"}, R"({"a":1.0,"b":-3,"c":2.5e-7})", "1.0,-3,2.5e-7\n"},
      {"csv", {"a"}, R"({"a":[1]})", "[1]\n"},
      {"csv", {"a"}, R"({"a":[1,2]})", "\"[1,2]\"\n"},
      {"csv", {"a"}, R"({"a":{"k":"v"}})", "\"{\"\"k\"\":\"\"v\"\"}\"\n"},
      {"csv", {"b", "a", "b"}, R"({"a":1,"b":2,"unnamed":3})", "2,1,2\n"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.format + " " + c.row);
    // The prefix shows that render_row appends to the caller's string and does not replace it.
    std::string out = "kept|";
    ASSERT_TRUE(spool::render_row(json(c.row), settings_for(c.format, c.columns), out).ok());
    EXPECT_EQ(out, "kept|" + c.expected);

    // render_row_text must yield the same bytes without the closing newline, which is why one is
    // added before comparing.
    std::string text;
    ASSERT_TRUE(spool::render_row_text(json(c.row), settings_for(c.format, c.columns), text).ok());
    EXPECT_EQ(text + "\n", c.expected);
  }
}

TEST(RenderRow, FailsWithAReasonAndAppendsNothing) {
  const std::vector<RenderCase> cases = {
      {"NDJSON", {}, "{}", "unknown format 'NDJSON'"},
      {"", {}, "1", "unknown format ''"},
      {"csv ", {"a"}, "{}", "unknown format 'csv '"},
      {"csv", {}, R"({"a":1})", "csv format requires csv_columns setting"},
      {"csv", {}, "[1]", "csv format requires csv_columns setting"},
      {"csv", {"a"}, "[1]", "csv format expects row to be an object"},
      {"csv", {"a"}, R"("a")", "csv format expects row to be an object"},
      {"csv", {"a"}, "null", "csv format expects row to be an object"},
      {"csv", {"a"}, "7", "csv format expects row to be an object"},
      {"csv", {"a"}, "true", "csv format expects row to be an object"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.format + " " + c.row);
    // Any partial output before the failure would change this text, so a failed render must leave
    // the buffer as it was.
    std::string out = "kept";
    toolkit::Status rendered = spool::render_row(json(c.row), settings_for(c.format, c.columns), out);
    ASSERT_FALSE(rendered.ok());
    EXPECT_EQ(rendered.message(), c.expected);
    EXPECT_EQ(out, "kept");
  }
}

TEST(CsvFields, OneTextPerColumnInColumnOrder) {
  // csv_fields returns raw text, before any CSV quoting: the object comes back with plain JSON
  // quotes. A missing key and a null both give empty text, and a column named twice is filled
  // twice.
  Value row = json(R"({"n":5,"s":"x","z":null,"o":{"a":[true]}})");
  EXPECT_EQ(spool::csv_fields({"o", "missing", "n", "z", "s", "n"}, row.as_object()),
            (std::vector<std::string>{"{\"a\":[true]}", "", "5", "", "x", "5"}));
  // A null pointer stands for a column the row does not have.
  EXPECT_EQ(spool::csv_field_text(nullptr), "");
}

}  // namespace
