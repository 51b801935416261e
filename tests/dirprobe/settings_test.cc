/*
 * Checks how a JSON settings value is decoded into Settings and which message a faulty one gives.
 * Each text goes through parse and then read_settings; the result is compared with a Settings
 * filled in by hand, or the error with its complete message. Objects and arrays are both accepted,
 * and fields that are not given keep their defaults. The last test calls read_pattern_list on its
 * own for the shapes a pattern list may take.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/json.h"

namespace dirprobe {
namespace {

// Text that is not valid JSON is recorded as a failure here, so a mistyped case is not mistaken
// for a settings fault. The default value returned then lets the test carry on.
toolkit::Value parse(const std::string& text) {
  auto v = toolkit::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : toolkit::Value();
}

// Both fields are bare pointers, so the text behind them must live until the tests have run.
struct FailCase {
  const char* settings;
  const char* message;
};

class SettingsFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(SettingsFailure, GivesMessage) {
  auto s = read_settings(parse(GetParam().settings));
  // The error is read only after this check, since a successful result has none.
  ASSERT_FALSE(s.ok()) << GetParam().settings;
  EXPECT_EQ(s.error().message(), GetParam().message) << GetParam().settings;
}

// The names stand in the order in which the array form takes its values.
constexpr const char* kKeyList =
    ", expected one of `mode`, `return`, `include`, `exclude`, `depth`, `hidden`, "
    "`follow_symlinks`, `hash`, `min_size`, `max_size`, `passthrough_input`";

std::string unknown(const std::string& key) { return "unknown field `" + key + "`" + kKeyList; }

// These are namespace-scope strings because the cases below keep only their c_str() pointers; a
// temporary from unknown() would be gone when the test reads it.
const std::string kUnknownMode = unknown("Mode");
const std::string kUnknownMeta = unknown("accept_meta");
const std::string kUnknownX = unknown("x");
const std::string kUnknownSpaced = unknown(" mode");

// "invalid value" is for the right kind out of range, such as -1 for a count, and "invalid type"
// for the wrong kind. 18446744073709551616 is one more than 64 unsigned bits hold, so it arrives
// as a floating-point number and is refused as one. There are 11 fields, so 12 array values are
// one too many, but a bad third value is reported before the length. The length given counts all
// the elements, 14 in the longest case.
INSTANTIATE_TEST_SUITE_P(
    Messages, SettingsFailure,
    ::testing::Values(
        // Shape of the whole value.
        FailCase{"5", "invalid type: integer `5`, expected struct Settings"},
        FailCase{"null", "invalid type: null, expected struct Settings"},
        FailCase{"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected struct Settings"},
        FailCase{"-2.5", "invalid type: floating point `-2.5`, expected struct Settings"},
        // Keys are compared byte for byte; the run loop's own key is not ours.
        FailCase{"{\"Mode\":\"full\"}", kUnknownMode.c_str()},
        FailCase{"{\" mode\":\"full\"}", kUnknownSpaced.c_str()},
        FailCase{"{\"accept_meta\":true}", kUnknownMeta.c_str()},
        // The first faulty key in the object's order decides.
        FailCase{"{\"x\":1,\"mode\":7}", kUnknownX.c_str()},
        FailCase{"{\"mode\":7,\"x\":1}", "invalid type: integer `7`, expected string or map"},
        // Enumerations.
        FailCase{"{\"mode\":\"Diff\"}", "unknown variant `Diff`, expected `full` or `diff`"},
        FailCase{"{\"return\":\"file\"}", "unknown variant `file`, expected one of `files`, `dirs`, `both`"},
        FailCase{"{\"hash\":\"md5\"}", "unknown variant `md5`, expected one of `xxhash`, `blake2b`, `none`"},
        FailCase{"{\"mode\":{\"diff\":true}}", "invalid type: boolean `true`, expected unit"},
        FailCase{"{\"mode\":{}}", "invalid value: map, expected map with a single key"},
        FailCase{"{\"mode\":{\"full\":null,\"diff\":null}}", "invalid value: map, expected map with a single key"},
        FailCase{"{\"mode\":{\"fast\":1}}", "unknown variant `fast`, expected `full` or `diff`"},
        FailCase{"{\"mode\":null}", "invalid type: null, expected string or map"},
        FailCase{"{\"hash\":null}", "invalid type: null, expected string or map"},
        FailCase{"{\"hash\":[\"none\"]}", "invalid type: sequence, expected string or map"},
        // Flags.
        FailCase{"{\"hidden\":null}", "invalid type: null, expected a boolean"},
        FailCase{"{\"hidden\":1}", "invalid type: integer `1`, expected a boolean"},
        FailCase{"{\"follow_symlinks\":\"true\"}", "invalid type: string \"true\", expected a boolean"},
        FailCase{"{\"passthrough_input\":{}}", "invalid type: map, expected a boolean"},
        // Counts take the unsigned integer kind only.
        FailCase{"{\"min_size\":-1}", "invalid value: integer `-1`, expected u64"},
        FailCase{"{\"min_size\":1.5}", "invalid type: floating point `1.5`, expected u64"},
        FailCase{"{\"min_size\":10.0}", "invalid type: floating point `10.0`, expected u64"},
        FailCase{"{\"max_size\":18446744073709551616}",
                 "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        FailCase{"{\"max_size\":\"5\"}", "invalid type: string \"5\", expected u64"},
        FailCase{"{\"depth\":-1}", "invalid value: integer `-1`, expected usize"},
        FailCase{"{\"depth\":true}", "invalid type: boolean `true`, expected usize"},
        FailCase{"{\"depth\":1e3}", "invalid type: floating point `1000.0`, expected usize"},
        // Pattern lists.
        FailCase{"{\"include\":[\"a\",1]}", "data did not match any variant of untagged enum Raw"},
        FailCase{"{\"include\":[null]}", "data did not match any variant of untagged enum Raw"},
        FailCase{"{\"include\":[[\"a\"]]}", "data did not match any variant of untagged enum Raw"},
        FailCase{"{\"exclude\":5}", "data did not match any variant of untagged enum Raw"},
        FailCase{"{\"exclude\":{}}", "data did not match any variant of untagged enum Raw"},
        // Array form: values are decoded before the length is judged.
        FailCase{"[\"full\",\"files\",null,null,null,false,false,\"xxhash\",null,null,false,1]",
                 "invalid length 12, expected fewer elements in array"},
        FailCase{"[\"full\",\"files\",7,null,null,false,false,\"xxhash\",null,null,false,1]",
                 "data did not match any variant of untagged enum Raw"},
        FailCase{"[\"full\",\"files\",null,null,null,false,false,\"xxhash\",null,null,false,1,2,3]",
                 "invalid length 14, expected fewer elements in array"},
        FailCase{"[1]", "invalid type: integer `1`, expected string or map"}));

TEST(UnexpectedText, QuotesAndEscapesStrings) {
  // Control characters, quotes and backslashes are escaped in the quoted text.
  auto s = read_settings(parse(R"({"hidden":"a\tb\\c\u0000\u0007é"})"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "invalid type: string \"a\\tb\\\\c\\0\\u{7}é\", expected a boolean");
  // So are unassigned code points, noncharacters and line separators, but not
  // the ideographic space.
  s = read_settings(parse(R"({"hidden":"x\u0378\uffff\u2028\u3000"})"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "invalid type: string \"x\\u{378}\\u{ffff}\\u{2028}\xE3\x80\x80\", expected a boolean");
}

TEST(ReadSettings, EmptyObjectAndEmptyArrayGiveTheDefaults) {
  Settings defaults;
  EXPECT_EQ(defaults.mode, Mode::kFull);
  EXPECT_EQ(defaults.return_kind, ReturnKind::kFiles);
  EXPECT_EQ(defaults.hash, HashAlgo::kXxhash);
  // The limits are tested for presence, not value, so a default depth of 0 would fail here.
  EXPECT_FALSE(defaults.depth || defaults.min_size || defaults.max_size);
  EXPECT_FALSE(defaults.hidden || defaults.follow_symlinks || defaults.passthrough_input);
  for (const char* text : {"{}", "[]"}) {
    auto s = read_settings(parse(text));
    ASSERT_TRUE(s.ok()) << text;
    EXPECT_EQ(*s, defaults) << text;
  }
}

TEST(ReadSettings, ObjectForm) {
  auto s = read_settings(parse(R"({"passthrough_input":true,"mode":{"diff":null},"return":"both",
      "include":"*.log; tmp/** ;;","exclude":["a;b","  "],"depth":0,"hidden":true,
      "follow_symlinks":true,"hash":"none","min_size":10,"max_size":18446744073709551615})"));
  ASSERT_TRUE(s.ok()) << s.error().message();
  Settings want;
  want.mode = Mode::kDiff;
  want.return_kind = ReturnKind::kBoth;
  want.include = {"*.log", "tmp/**"};
  want.exclude = {"a;b"};
  want.depth = 0;
  want.hidden = want.follow_symlinks = want.passthrough_input = true;
  want.hash = HashAlgo::kNone;
  want.min_size = 10;
  want.max_size = UINT64_MAX;
  // A depth of 0 must compare as a limit that is set, different from no limit.
  EXPECT_EQ(*s, want);
}

// Values are assigned by position: the two nulls leave include and exclude empty, and 3 lands in
// depth. Fields past the end of the array keep their defaults.
TEST(ReadSettings, ArrayFormFillsFieldsInOrder) {
  auto s = read_settings(parse(R"(["full","both",null,null,3])"));
  ASSERT_TRUE(s.ok());
  Settings want;
  want.return_kind = ReturnKind::kBoth;
  want.depth = 3;
  EXPECT_EQ(*s, want);

  s = read_settings(parse(R"(["diff"])"));
  ASSERT_TRUE(s.ok());
  // Starting afresh clears the return kind and depth left from the first half.
  want = Settings();
  want.mode = Mode::kDiff;
  EXPECT_EQ(*s, want);
}

// Null is accepted for a count and leaves it unset, whereas for a flag or an enumeration it is an
// error.
TEST(ReadSettings, NullCountsMeanNoLimit) {
  auto s = read_settings(parse(R"({"min_size":null,"depth":null,"max_size":5,"min_size":10})"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->min_size, 10u);  // the repeated key keeps its last value
  EXPECT_EQ(s->max_size, 5u);   // nothing relates the two bounds
  EXPECT_FALSE(s->depth);
}

// Null, blank text and an empty array all give an empty list, not an error. In the Unicode case
// the text is split at the semicolon and each piece trimmed, so the space inside "a b" stays and
// "c" loses its leading line separator.
TEST(ReadPatternList, Shapes) {
  struct Case {
    const char* json;
    std::vector<std::string> patterns;
  };
  for (const Case& c : std::vector<Case>{
           {"null", {}},
           {"\"\"", {}},
           {"\" ; \"", {}},
           {"[]", {}},
           {"\"*.log; tmp/** ;;\"", {"*.log", "tmp/**"}},
           {"[\"a;b\",\"  \"]", {"a;b"}},
           // Unicode white space is trimmed at the ends only.
           {"\"\\u3000 a b\\u00a0;\\u2028c\"", {"a b", "c"}},
           {"[\"  x \",\"y\"]", {"x", "y"}},
       }) {
    auto list = read_pattern_list(parse(c.json));
    ASSERT_TRUE(list.ok()) << c.json;
    EXPECT_EQ(*list, c.patterns) << c.json;
  }
}

}  // namespace
}  // namespace dirprobe
