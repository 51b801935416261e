// Lenient settings reading: only an unsigned integer counts for skip and
// limit, a value of the wrong kind takes the default, and csv_delim must be
// exactly one byte.
#include "settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/json.h"

namespace {

using ingest::Settings;

// A rejected setting fails the test without stopping it: the helper then hands back a default
// Settings, so the caller's remaining checks still run.
Settings read(const std::string& json) {
  auto value = toolkit::parse_json(json);
  EXPECT_TRUE(value.ok()) << json;
  auto settings = ingest::read_settings(value.value());
  EXPECT_TRUE(settings.ok()) << json;
  return settings.ok() ? settings.value() : Settings();
}

// Key names are case-sensitive, so "Skip" and "FORMAT" go unnoticed, and a document that is no
// object counts as having no keys. 1e3, 2.0, -0 and 18446744073709551616 (one past the 64-bit
// maximum) all parse as doubles, so none of them is accepted as a count.
TEST(Settings, WrongKindsTakeTheDefaults) {
  for (const char* json : {"{}", "[]", "null", "3", R"({"Skip":3,"FORMAT":"csv"})",
                           R"({"format":5,"skip":-1,"limit":2.0,"csv_header":"false",)"
                           R"("csv_delim":9,"passthrough_input":1})",
                           R"({"skip":1e3,"limit":"3"})", R"({"skip":-0,"limit":-0})",
                           R"({"skip":18446744073709551616})"}) {
    Settings s = read(json);
    EXPECT_EQ(s.format, "ndjson") << json;
    EXPECT_EQ(s.skip, 0u) << json;
    EXPECT_FALSE(s.limit.has_value()) << json;
    EXPECT_TRUE(s.csv_header) << json;
    EXPECT_EQ(s.csv_delim, ',') << json;
    EXPECT_FALSE(s.passthrough_input) << json;
  }
}

TEST(Settings, ValuesOfTheRightKindAreTaken) {
  Settings s = read(R"({"format":"CSV","skip":18446744073709551615,"limit":0,)"
                    R"("csv_header":false,"csv_delim":"\t","passthrough_input":true})");
  EXPECT_EQ(s.format, "CSV");  // matched only at dispatch
  EXPECT_EQ(s.skip, 18446744073709551615u);
  // A limit of zero is a value that was given, distinct from the empty optional left when the key
  // is absent.
  EXPECT_EQ(s.limit, 0u);
  EXPECT_FALSE(s.csv_header);
  EXPECT_EQ(s.csv_delim, '\t');
  EXPECT_TRUE(s.passthrough_input);
}

TEST(Settings, CsvDelimOfOtherThanOneByteFails) {
  struct Case {
    const char* json;
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"csv_delim":""})", R"(csv_delim must be a single ASCII byte, got "" (0 bytes))"},
      {R"({"csv_delim":";;"})", R"(csv_delim must be a single ASCII byte, got ";;" (2 bytes))"},
      {R"({"csv_delim":"\u00e9"})", "csv_delim must be a single ASCII byte, got \"\xC3\xA9\" (2 bytes)"},
      {R"({"csv_delim":"\"\\\t\n"})",
       R"(csv_delim must be a single ASCII byte, got "\"\\\t\n" (4 bytes))"},
      {R"({"csv_delim":"\u0085"})", R"(csv_delim must be a single ASCII byte, got "\u{85}" (2 bytes))"},
  };
  for (const Case& c : cases) {
    auto settings = ingest::read_settings(toolkit::parse_json(c.json).value());
    ASSERT_FALSE(settings.ok()) << c.json;
    EXPECT_EQ(settings.error().message(), c.message);
  }
  // A NUL is one byte like any other and is accepted, so the check must go by the string's length
  // and not by a terminator.
  EXPECT_EQ(read(R"({"csv_delim":"\u0000"})").csv_delim, '\0');
}

}  // namespace
