#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "toolkit/json.h"

namespace toolkit {
namespace {

// The failed expectation does not stop the test; a default Value is returned so that a loop over a
// table goes on to its next case.
Value parse_ok(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.ok()) << "text: " << text << "\nerror: " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : Value();
}

// A text that parses against expectation yields "parsed: " and the written value, which matches no
// expected message, so the mismatch itself shows what the reader accepted.
std::string parse_error(std::string_view text) {
  auto r = parse_json(text);
  return r.ok() ? "parsed: " + to_json(*r) : r.error().to_string();
}

TEST(JsonReader, ParsesEveryKindOfValue) {
  Value v = parse_ok(" \t\r\n{\"b\":[1,-2,2.5,\"x\",[],{}],\"a\":{\"t\":true,\"f\":false,\"n\":null}}\n ");
  ASSERT_TRUE(v.is_object());
  // The references taken from here on point into v, which has to stay alive and unmodified while
  // they are used.
  const Map& m = v.as_object();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(0).first, "b");  // document order, not sorted
  EXPECT_EQ(m.at(1).first, "a");
  const Array& b = m.at(0).second.as_array();
  ASSERT_EQ(b.size(), 6u);
  EXPECT_TRUE(b[4].is_array() && b[4].as_array().empty());
  EXPECT_TRUE(b[5].is_object() && b[5].as_object().empty());
  const Value& a = m.at(1).second;
  EXPECT_TRUE(a.get("t")->as_bool());
  EXPECT_FALSE(a.get("f")->as_bool());
  EXPECT_TRUE(a.get("n")->is_null());
}

// A document needs no enclosing array or object, and whitespace is allowed on both sides of a bare
// scalar.
TEST(JsonReader, ScalarsStandAloneAsDocuments) {
  EXPECT_TRUE(parse_ok("null").is_null());
  EXPECT_EQ(parse_ok(" \"s\" ").as_string(), "s");
  EXPECT_EQ(parse_ok("7").as_u64(), 7u);
}

// A repeated key overwrites the value in the slot of its first appearance. In the first case "a"
// comes back as {"x":3} and "b" as 5, yet both stay ahead of "c". The last case shows that keys
// are matched within one object only: "k" in the second object does not touch the first.
TEST(JsonReader, RepeatedKeyKeepsFirstPositionAndLastValue) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":5})", R"({"a":{"x":3},"b":5,"c":4})"},
      // Every kind of value replaces every other, null and false included.
      {R"({"a":[1],"a":null,"b":"x","b":false,"c":{},"c":0})", R"({"a":null,"b":false,"c":0})"},
      {R"({"a":null,"a":true,"":1,"":[]})", R"({"a":true,"":[]})"},
      {R"([{"k":1,"k":2},{"k":3}])", R"([{"k":2},{"k":3}])"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(to_json(parse_ok(text)), written) << text;
}

TEST(JsonReader, RepeatedKeyInLargeObject) {
  // Past the size at which the object switches to a hash index.
  std::string text = "{";
  // Each member leaves a comma behind, so the next line can append directly and close the object.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // k7 and k99 are repeats and only k100 is new, so 103 members in the text become 101 entries,
  // and the new k7 is still found at position 7.
  text += "\"k7\":[\"last\",{\"n\":[]}],\"k99\":null,\"k100\":{\"a\":1,\"a\":2}}";
  Value v = parse_ok(text);
  ASSERT_EQ(v.as_object().size(), 101u);
  EXPECT_EQ(to_json(v.as_object().at(7).second), R"(["last",{"n":[]}])");
  EXPECT_TRUE(v.as_object().at(99).second.is_null());
  EXPECT_EQ(to_json(*v.get("k100")), R"({"a":2})");
  EXPECT_EQ(v.get("k42")->as_u64(), 42u);
}

TEST(JsonReader, KeysWithEscapesStayDecoded) {
  // Decoded keys do not lie in the text; the values' strings decode after them.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"k\n":"v\t","a\u0041":"\u00e9","\u0061":1,"a":2})", "{\"k\\n\":\"v\\t\",\"aA\":\"\xC3\xA9\",\"a\":2}"},
      {R"({"a long key with \"quotes\"":[1],"x":{"\/":"\/"},"a long key with \"quotes\"":2})",
       R"({"a long key with \"quotes\"":2,"x":{"/":"/"}})"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(to_json(parse_ok(text)), written) << text;
}

// Arrays and objects past the size that the reader gathers on its stacks:
// they move into a block of their own, sized by a count of the rest.
TEST(JsonReader, LargeContainersKeepEveryItem) {
  for (size_t n : {4095u, 4096u, 4097u, 10000u}) {
    std::string text = "[", written = "[";
    for (size_t i = 0; i < n; ++i) {
      const std::string item = i % 3 == 0   ? std::to_string(i)
                               : i % 3 == 1 ? "[\"s,]" + std::to_string(i) + "\\\"\"]"
                                            : "{\"k\":" + std::to_string(i) + "}";
      text += (i ? " , " : "") + item;
      written += (i ? "," : "") + item;
    }
    EXPECT_EQ(to_json(parse_ok(text + " ]")), written + "]") << n;

    // An object whose first and last keys come again at its end: each keeps
    // its first place and takes its last value.
    std::string object = "{", expected = "{";
    for (size_t i = 0; i < n; ++i) {
      const std::string key = "\"key " + std::to_string(i) + "\":";
      object += key + std::to_string(i) + ",";
      expected += (i ? "," : "") + key + (i == 0 || i == n - 1 ? "\"again\"" : std::to_string(i));
    }
    object += "\"key " + std::to_string(n - 1) + "\":\"again\",\"key 0\":\"again\"}";
    EXPECT_EQ(to_json(parse_ok(object)), expected + "}") << n;
  }
  // A fault far into one is found where it stands, and leaves nothing behind.
  std::string bad = "[";
  for (size_t i = 0; i < 9000; ++i) bad += "7,";
  EXPECT_EQ(parse_error(bad + "x]"), "expected value at line 1 column 18002");
  EXPECT_EQ(to_json(parse_ok("[[1],{\"a\":[]}]")), R"([[1],{"a":[]}])");
}

TEST(JsonReader, AnErrorLeavesNothingBehindForTheNextParse) {
  // Each fails deep inside open arrays and objects; the next parse must not see their remains.
  for (const char* bad : {R"([1,[2,{"a":[3,"x)", R"({"a":{"b":[1,2,{"c":1,"c":tru]}})", R"([{"k":"v\q"}])"}) {
    // The three texts stop in different ways: the end of the input inside a string, a misspelt
    // literal after a repeated key, and an unknown escape. A good parse follows each one directly,
    // so leftovers from any of them would show in its output.
    EXPECT_FALSE(parse_json(bad).ok()) << bad;
    EXPECT_EQ(to_json(parse_ok(R"([[9],{"z":[8]}])")), R"([[9],{"z":[8]}])");
  }
}

struct NumberCase {
  const char* text;
  Value expected;  // kind and value (doubles compare bit for bit)
};

// Without a fraction or exponent, a text reads as unsigned if it fits 64 bits, as signed if it is
// negative and not below INT64_MIN, and as a double otherwise. -0 becomes a double because an
// integer cannot keep the sign of zero. For rounding, 9007199254740993.0 lies midway between the
// doubles ending in 992 and 994 and goes to the even mantissa, 992; likewise 995 goes to 996.
TEST(JsonReader, NumbersTakeTheirKind) {
  const NumberCase cases[] = {
      {"0", Value(0u)},
      {"42", Value(42u)},
      {"18446744073709551615", Value(18446744073709551615ull)},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-1", Value::signed_int(-1)},
      {"-9223372036854775808", Value::signed_int(INT64_MIN)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-0", Value(-0.0)},
      {"-0.0", Value(-0.0)},
      {"0.0", Value(0.0)},
      {"1.0", Value(1.0)},
      {"1e3", Value(1000.0)},
      {"1E+2", Value(100.0)},
      {"-2.5e-3", Value(-0.0025)},
      {"0.1", Value(0.1)},
      // Correct rounding: halfway cases and a long mantissa.
      {"9007199254740993.0", Value(9007199254740992.0)},
      {"9007199254740995.0", Value(9007199254740996.0)},
      {"2.2250738585072011e-308", Value(2.2250738585072011e-308)},
      {"0.30000000000000001665334536937734810635447502136230468750001", Value(0.30000000000000004)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
      {"5e-324", Value(5e-324)},
      // Underflow reads as a signed zero, not an error.
      {"1e-400", Value(0.0)},
      {"-1e-400", Value(-0.0)},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       Value(0.0)},
      {"0e99999999999999999999", Value(0.0)},
      // Twenty digits fit an unsigned integer only up to its maximum.
      {"10000000000000000000", Value(10000000000000000000ull)},
      {"9999999999999999999", Value(9999999999999999999ull)},
      {"99999999999999999999", Value(1e20)},
      {"-18446744073709551615", Value(-18446744073709551615.0)},
      {"4.35", Value(4.35)},
      {"123.456e-5", Value(123.456e-5)},
      {"1e22", Value(1e22)},
      {"1e23", Value(1e23)},
  };
  for (const auto& c : cases) {
    Value v = parse_ok(c.text);
    // The kind is checked on its own, so that 1.0 read as an integer is reported as a wrong kind
    // rather than just a wrong value.
    EXPECT_EQ(v.kind(), c.expected.kind()) << c.text;
    EXPECT_TRUE(v == c.expected) << c.text << " -> " << to_json(v);
  }
}

TEST(JsonReader, DecimalTextsReadAsTheNearestDouble) {
  // glibc's strtod rounds correctly; texts of every precision in both forms.
  std::mt19937_64 rng(7);
  // The longest text is in %f form: values stay below 2^72, which has 22 integer digits, so with
  // the point and 19 decimals it takes 42 characters plus the terminator.
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    // Dropping 11 bits leaves a 53-bit integer, which a double holds exactly. The exponent runs
    // from -100 to 19, so the values go from tiny fractions to large whole numbers.
    const double d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 100);
    // At least one decimal is required: with none, %f would print a whole number, which may read
    // as an integer and fail the is_double check.
    const int digits = 1 + static_cast<int>(rng() % 19);
    std::snprintf(text, sizeof text, i % 2 ? "%.*e" : "%.*f", digits, d);
    Value v = parse_ok(text);
    ASSERT_TRUE(v.is_double()) << text;
    ASSERT_TRUE(v == Value(std::strtod(text, nullptr))) << text;
  }
}

// The column is that of the number's last character, not of the digit where the range is exceeded:
// in [1.8e308] the final 8 stands at column 8. The exponent of 21 digits must not wrap around in
// an integer and pass as a small one, and plain digits without an exponent overflow in the same
// way.
TEST(JsonReader, ValuesBeyondDoubleRangeFail) {
  const std::string digits400(400, '9');
  const std::pair<std::string, std::string> cases[] = {
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1.8e308]", "number out of range at line 1 column 8"},
      {"[0.000001e100000000000000000000]", "number out of range at line 1 column 31"},
      {digits400, "number out of range at line 1 column 400"},
      {"-" + digits400 + ".5", "number out of range at line 1 column 403"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;
}

struct StringCase {
  const char* json;
  std::string decoded;
};

TEST(JsonReader, DecodesStrings) {
  const StringCase cases[] = {
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {"\"raw \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \x7F\"", "raw \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \x7F"},
      // Long enough to pass through the 16-byte scan, with stops at both ends of a block.
      {R"("0123456789abcdef\n0123456789abcde\"0123456789abcdef")",
       "0123456789abcdef\n0123456789abcde\"0123456789abcdef"},
      {"\"0123456789abcde\xC3\xA9""0123456789abcdef\"", "0123456789abcde\xC3\xA9""0123456789abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.json).as_string(), c.decoded) << c.json;
}

TEST(JsonReader, ErrorsHaveFixedTextAndPosition) {
  const std::pair<std::string, std::string> cases[] = {
      // Early end of the text: the column is the text's length.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("ab)", "EOF while parsing a string at line 1 column 3"},
      {R"("a\)", "EOF while parsing a string at line 1 column 3"},
      {R"("a\n)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\n0123456789abcdef0123)", "EOF while parsing a string at line 1 column 24"},
      {R"("\u)", "EOF while parsing a string at line 1 column 3"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\ud800\)", "EOF while parsing a string at line 1 column 8"},
      {R"("\ud800\u)", "EOF while parsing a string at line 1 column 9"},
      {R"("\ud800\udc)", "EOF while parsing a string at line 1 column 11"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      // The column of the offending byte.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"[1,\f2]", "expected value at line 1 column 4"},
      {"[']", "expected value at line 1 column 2"},
      {"tx", "expected ident at line 1 column 2"},
      {"[nulx]", "expected ident at line 1 column 5"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"falsy", "expected ident at line 1 column 5"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1])", "expected `,` or `}` at line 1 column 7"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1, b})", "key must be a string at line 1 column 9"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1, \t]", "trailing comma at line 1 column 6"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1,  })", "trailing comma at line 1 column 10"},
      {"[,1]", "expected value at line 1 column 2"},
      {R"({"a":1}x)", "trailing characters at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"1\v", "trailing characters at line 1 column 2"},
      {"truex", "trailing characters at line 1 column 5"},
      {"0x1", "trailing characters at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1ex", "invalid number at line 1 column 3"},
      // Escapes: a letter JSON does not define, then \u with fewer than
      // four hexadecimal digits; the column is that of the first byte that
      // does not fit.
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\U0041")", "invalid escape at line 1 column 3"},
      {R"("\u")", "unexpected end of hex escape at line 1 column 4"},
      {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u12x4")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u12g4")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u\u0041")", "unexpected end of hex escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\\nb\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
      {"\"\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"0123456789abcdef\t\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      // Surrogate escapes. Whatever follows a leading surrogate but a
      // trailing surrogate escape leaves it alone; the column is where that
      // shows: the byte after it, the escape's letter, or the last digit of
      // the next escape. A trailing surrogate alone is no code point.
      {R"("\udc00")", "invalid unicode code point at line 1 column 7"},
      {R"("a\uDFFFb")", "invalid unicode code point at line 1 column 8"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800x")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800\n")", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"("\ud800\q")", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("0123456789abcdefg\uDBFF")", "lone leading surrogate in hex escape at line 1 column 25"},
      {R"(["\ud800",1])", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"("\ud800\uzzzz")", "unexpected end of hex escape at line 1 column 10"},
      {R"("\ud800\udc0")", "unexpected end of hex escape at line 1 column 13"},
      // Lines are counted by line feeds; the column restarts on each line.
      {"[1,\n2 3]", "expected `,` or `]` at line 2 column 3"},
      {"[1,\r\n\n  2", "EOF while parsing a list at line 3 column 3"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(parse_error(text), message) << text;
    // The transcoder takes the same grammar: it refuses every one of them.
    std::string out = "x";
    EXPECT_FALSE(transcode_json(text, out)) << text;
    EXPECT_EQ(out, "x") << text;
  }
}

// The column names the first byte of the bad sequence, not the byte that breaks it: after the
// quote and 16 plain bytes, the cut-off F0 9F 98 is reported at column 18. Valid characters before
// it count by their bytes, so in the last case the escape takes columns 2 and 3, é takes 4 and 5,
// and FF is at 6.
TEST(JsonReader, InvalidUtf8InStringsFails) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"\xC3\"", "column 2"},              // truncated two-byte sequence
      {"\"\x80\"", "column 2"},              // lone continuation byte
      {"\"ab\xC0\x80\"", "column 4"},        // overlong NUL
      {"\"\xE0\x80\xAF\"", "column 2"},      // overlong three-byte
      {"\"\xED\xA0\x80\"", "column 2"},      // UTF-16 surrogate encoded in UTF-8
      {"\"\xF4\x90\x80\x80\"", "column 2"},  // beyond U+10FFFF
      {"\"\xFF\"", "column 2"},
      {"\"0123456789abcdef\xF0\x9F\x98\"", "column 18"},  // truncated at the closing quote
      {"\"\\n\xC3\xA9\xFF\"", "column 6"},                 // after an escape
  };
  // The message is the same for each kind of bad sequence, so the table holds only the column.
  for (const auto& [text, column] : cases)
    EXPECT_EQ(parse_error(text), "invalid unicode code point at line 1 " + column);
  // Outside a string such a byte is not a value at all.
  EXPECT_EQ(parse_error("\xC3\xA9"), "expected value at line 1 column 1");
}

TEST(JsonReader, NestingStopsAtTheRecursionLimit) {
  auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // 127 open containers are allowed and the 128th fails at its opening bracket, before anything
  // inside it is read.
  EXPECT_TRUE(parse_ok(nested(127, '[', ']')).is_array());
  EXPECT_EQ(parse_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  // The scalar in the innermost object adds no depth, so 127 objects around a 1 still parse.
  EXPECT_TRUE(parse_ok(objects + "1" + std::string(127, '}')).is_object());
  // Arrays and objects share one depth count: the array inside 127 objects is the 128th level.
  // Each {"k": takes 5 bytes, so 127 of them fill 635 columns and the bracket is at 636.
  EXPECT_EQ(parse_error(objects + "[]" + std::string(127, '}')),
            "recursion limit exceeded at line 1 column 636");

  // Far deeper input fails at the same place without exhausting the stack.
  EXPECT_EQ(parse_error(std::string(1000000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, ErrorTextFormat) {
  // The fields are given in the order message, line, column, and to_string adds only the position
  // to the message.
  JsonError e{"trailing comma", 3, 14};
  EXPECT_EQ(e.to_string(), "trailing comma at line 3 column 14");
}

}  // namespace
}  // namespace toolkit
