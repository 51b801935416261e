#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/json.h"

namespace toolkit {
namespace {

TEST(JsonWriter, DoublesTakeTheFixedLayout) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {100.0, "100.0"},
      {-100.0, "-100.0"},
      {2.5, "2.5"},
      {1234.5, "1234.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {-0.000015, "-0.000015"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "1e-6"},
      {1.2e-6, "1.2e-6"},
      {0.0000012, "1.2e-6"},
      {-1e-100, "-1e-100"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
  };
  for (const auto& [d, text] : cases) {
    std::string out;
    write_json_double(d, out);
    EXPECT_EQ(out, text);
    EXPECT_EQ(to_json(Value(d)), text);
  }
}

TEST(JsonWriter, DoublesReadBackBitForBit) {
  // Random bit patterns cover every exponent and digit count.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = to_json(Value(d));
    auto back = parse_json(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_TRUE(back->is_double()) << text;
    ASSERT_TRUE(*back == Value(d)) << text;
  }
}

TEST(JsonWriter, NonFiniteDoublesAreWrittenAsNull) {
  // No reader makes them, but a Value can hold one: the text stays valid JSON.
  const double cases[] = {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL};
  for (double d : cases) {
    std::string out = "[";
    write_json_double(d, out);
    EXPECT_EQ(out, "[null") << d;
    Map m;
    m.insert("d", Value(d));
    EXPECT_EQ(to_json(Value(Array{Value(d), Value(std::move(m))})), R"([null,{"d":null}])") << d;
  }
}

// The significant digits of a number's text, without sign, point, exponent
// or leading and trailing zeros.
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

TEST(JsonWriter, ShortDecimalsTakeTheShortestDigits) {
  // Values that are m / 10^k, as parsed decimals mostly are, next to their
  // neighbours one step away: the digits must be std::to_chars' shortest.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 200000; ++i) {
    const int k = static_cast<int>(rng() % 23);
    const uint64_t m = rng() % (uint64_t{1} << (1 + rng() % 52));
    double d = static_cast<double>(m) / std::pow(10.0, k);
    if (i % 3 == 1) d = std::nextafter(d, 1e300);
    if (i % 3 == 2) d = std::nextafter(d, -1e300);
    if (d == 0) continue;
    const std::string text = to_json(Value(d));
    char shortest[64];
    const char* end = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific).ptr;
    ASSERT_EQ(significant_digits(text), significant_digits(std::string_view(shortest, end - shortest)))
        << text << " for " << std::string_view(shortest, end - shortest);
    auto back = parse_json(text);
    ASSERT_TRUE(back.ok() && *back == Value(d)) << text;
  }
}

TEST(JsonWriter, TimesInEpochSecondsTakeTheShortestDigits) {
  // Seconds with micro- and nanoseconds, 16 and 17 digits, as file times
  // are: no short decimal of 15 digits reads back as most of them.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    const double seconds = static_cast<double>(1'000'000'000 + rng() % 1'000'000'000);
    double d = seconds + (i % 2 ? static_cast<double>(rng() % 1'000'000'000) / 1e9
                                : static_cast<double>(rng() % 1'000'000) / 1e6);
    if (i % 5 == 1) d = std::nextafter(d, 1e300);
    if (i % 5 == 2) d = std::nextafter(d, -1e300);
    const std::string text = to_json(Value(d));
    char shortest[64];
    const char* end = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific).ptr;
    ASSERT_EQ(significant_digits(text), significant_digits(std::string_view(shortest, end - shortest)))
        << text << " for " << std::string_view(shortest, end - shortest);
  }
}

TEST(JsonWriter, IntegersArePlainDecimal) {
  EXPECT_EQ(to_json(Value(0u)), "0");
  EXPECT_EQ(to_json(Value(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(to_json(Value::signed_int(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(to_json(Value::signed_int(INT64_MAX)), "9223372036854775807");
  EXPECT_EQ(to_json(Value::signed_int(5)), "5");
  EXPECT_EQ(to_json(Value(-17)), "-17");
}

TEST(JsonWriter, StringsEscapeOnlyWhatMust) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"/\x7F", "\"/\x7F\""},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      // Escapes at block edges of the 16-byte scan, and a long plain tail.
      {"0123456789abcde\"0123456789abcdef\n", R"("0123456789abcde\"0123456789abcdef\n")"},
      {"\x1f" "0123456789abcdef0123456789abcdef", R"("\u001f0123456789abcdef0123456789abcdef")"},
      {"0123456789abcdef\xC3\xA9\x7F" "0123456789abcdef", "\"0123456789abcdef\xC3\xA9\x7F" "0123456789abcdef\""},
  };
  for (const auto& [text, json] : cases) {
    std::string out = "prefix:";
    write_json_string(text, out);
    EXPECT_EQ(out, "prefix:" + json);
    EXPECT_EQ(to_json(Value(text)), json);
  }
}

TEST(JsonWriter, AnEscapeIsFoundAtEveryPositionOfEveryLength) {
  // Short texts are tested as overlapping words: an escape must be seen
  // wherever it stands, and bytes above 0x7F must not count as escapes.
  const std::pair<char, std::string> escapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}};
  for (size_t n = 1; n <= 40; ++n) {
    const std::string plain(n, '\xE9');
    EXPECT_EQ(to_json(Value(plain)), "\"" + plain + "\"");
    for (size_t i = 0; i < n; ++i) {
      for (const auto& [c, escaped] : escapes) {
        std::string text(n, 'a');
        text[i] = c;
        const std::string expected = "\"" + std::string(i, 'a') + escaped + std::string(n - i - 1, 'a') + "\"";
        ASSERT_EQ(to_json(Value(text)), expected) << "length " << n << ", position " << i;
      }
    }
  }
}

TEST(JsonWriter, LongTextsFullOfEscapesAcrossTheirPieces) {
  // Long texts are escaped a piece of some kilobytes at a time: runs of
  // escapes and plain bytes must come out whole across every border, also
  // when every byte takes the longest escape.
  for (const size_t n : {4095, 4096, 4097, 8200, 20000}) {
    for (const size_t period : {1, 2, 7, 16, 17, 4096}) {
      std::string text, expected = "\"";
      for (size_t i = 0; i < n; ++i) {
        const bool escape = i % period == 0;
        text += escape ? '\x02' : static_cast<char>('a' + i % 26);
        expected += escape ? std::string("\\u0002") : std::string(1, text.back());
      }
      ASSERT_EQ(to_json(Value(text)), expected + "\"") << n << " " << period;
    }
  }
}

TEST(JsonWriter, EveryByteBelow0x20RoundTrips) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  std::string json = to_json(Value(all));
  for (unsigned char c : json) EXPECT_GE(c, 0x20);
  auto back = parse_json(json);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->as_string(), all);
}

TEST(JsonWriter, ContainersAreCompactInInsertionOrder) {
  Map inner;
  inner.insert("z", Value());
  inner.insert("a\n", Value(Array{Value(true), Value(false), Value(Array{}), Value(Map{})}));
  Map outer;
  outer.insert("b", Value(1.0));
  outer.insert("a", Value(std::move(inner)));
  outer.insert("b", Value(2u));  // replaced in place
  std::string out = "x";
  write_json(Value(std::move(outer)), out);
  EXPECT_EQ(out, R"(x{"b":2,"a":{"z":null,"a\n":[true,false,[],{}]}})");
}

TEST(JsonWriter, TranscodingMatchesParseThenWrite) {
  // Texts the transcoder writes itself and texts it leaves to the Value
  // path (a repeated key, errors): either way the bytes it appends
  // are those of a parse and a write, and a refusal appends nothing.
  const char* const texts[] = {
      R"( {"a" : 1 , "b":[ true,false,null ,-0, 0, -5, 18446744073709551615, 18446744073709551616]} )",
      R"({"f":[1.0,1e3,2.50,-0.0,0.1e1,1E-7,123456789012345678901234567890,1e400]})",
      R"({"s":"plain","u":"\u00e9","e":"a\nb","raw":"Ã©ä¸­/"})",
      R"({"k":1,"k":2})",
      R"({"x":{"y":{"z":[[],{}]}},"w":""})",
      R"([1,2,])",
      R"({"a":1,})",
      R"({"a" 1})",
      R"("ÿ")",
      R"(tru)",
      R"(-)",
      R"([1] x)",
      "\"tab\there\"",
      "",
  };
  for (const char* text : texts) {
    auto parsed = parse_json(text);
    std::string out = "prefix";
    const bool done = transcode_json(text, out);
    if (!parsed.ok()) {
      EXPECT_FALSE(done) << text;
      EXPECT_EQ(out, "prefix") << text;
    } else if (done) {
      EXPECT_EQ(out, "prefix" + to_json(*parsed)) << text;
    } else {
      EXPECT_EQ(out, "prefix") << text;
    }
  }
  // Decimals of every length around the 15 digits below which their own
  // digits are the shortest, in every layout.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    std::string digits = std::to_string(rng() % 9 + 1);
    for (int d = static_cast<int>(rng() % 18); d > 0; --d) digits += static_cast<char>('0' + rng() % 10);
    const size_t point = rng() % (digits.size() + 1);
    std::string text = (rng() % 2 ? "-" : "") + (point == 0 ? "0" : digits.substr(0, point));
    if (point < digits.size()) text += "." + digits.substr(point);
    if (rng() % 3 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 40) - 20);
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok()) << text;
    std::string out;
    ASSERT_TRUE(transcode_json(text, out)) << text;
    ASSERT_EQ(out, to_json(*parsed)) << text;
  }
  // Nesting: 127 levels transcode, 128 do not.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  std::string out;
  EXPECT_TRUE(transcode_json(deep, out));
  EXPECT_EQ(out, deep);
  out.clear();
  EXPECT_FALSE(transcode_json("[" + deep + "]", out));
  EXPECT_TRUE(out.empty());
}

// Numbers with room after them, where the transcoder decides from one load
// whether their text is their written form: every layout, leading and
// ending zeros, 15 digits and more, and whatever byte ends them.
TEST(JsonWriter, TranscodedNumbersMatchParseThenWriteWithRoomAfterThem) {
  std::mt19937_64 rng(11);
  auto digit_run = [&](size_t max) {
    std::string d;
    for (size_t n = rng() % (max + 1); n > 0; --n) d += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
    return d;
  };
  const char* const ends[] = {",1]", "]", " ]", "}", "e", "E5]", ".", ".5]", "0]", "x]", "-]", "\n]"};
  for (int i = 0; i < 200000; ++i) {
    std::string number = rng() % 3 == 0 ? "-" : "";
    number += rng() % 4 == 0 ? "0" + digit_run(2) : std::to_string(rng() % 9 + 1) + digit_run(17);
    if (rng() % 3 != 0) number += "." + digit_run(17);
    if (rng() % 8 == 0) number += (rng() % 2 ? "e" : "E-") + digit_run(2);
    const std::string text = "[" + number + ends[rng() % std::size(ends)] + std::string(rng() % 20, ' ');
    auto parsed = parse_json(text);
    std::string out;
    const bool done = transcode_json(text, out);
    ASSERT_EQ(done, parsed.ok()) << text;
    if (done) {
      ASSERT_EQ(out, to_json(*parsed)) << text;
    }
  }
}

// Full-precision decimals as printers write them: random doubles in their
// shortest digits and with 17, 16 and 15 significant digits, most of them
// 16 or 17 digits long, whose own text is copied only when the writer would
// write those very digits.
TEST(JsonWriter, TranscodedFullPrecisionDecimalsMatchParseThenWrite) {
  std::mt19937_64 rng(13);
  const char* const formats[] = {"%.17g", "%.16g", "%.15g"};
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = (rng() & ((uint64_t{1} << 52) - 1)) | ((1023 - 30 + rng() % 110) << 52);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (rng() % 2) v = -v;
    char buf[64];
    const size_t kind = i % 4;
    if (kind == 3) {
      *std::to_chars(buf, buf + sizeof buf, v).ptr = '\0';
    } else {
      std::snprintf(buf, sizeof buf, formats[kind], v);
    }
    const std::string text = std::string("[") + buf + (i % 8 < 4 ? "]" : ",1,2,3,4,5,6,7,8,9,0,1,2,3,4,5]");
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok()) << text;
    std::string out;
    ASSERT_TRUE(transcode_json(text, out)) << text;
    ASSERT_EQ(out, to_json(*parsed)) << text;
  }
}

// Integers around the borders of 64 bits, which the transcoder copies when
// they fit and reads otherwise, each with room after it (where it decides
// from loads of 16 bytes) and at the text's end, and with what may follow.
TEST(JsonWriter, TranscodedLongIntegersMatchParseThenWrite) {
  const char* const integers[] = {
      "9223372036854775807",  "9223372036854775808",  "9223372036854775809",  "-9223372036854775807",
      "-9223372036854775808", "-9223372036854775809", "-9999999999999999999", "18446744073709551615",
      "18446744073709551616", "18446744073709551614", "19000000000000000000", "99999999999999999999",
      "-18446744073709551615", "100000000000000000000", "1234567890123456",    "-123456789012345",
      "-1234567890123456",    "0123456789012345678",  "-0123456789012345678", "1234567890123456789012345",
  };
  const char* const ends[] = {"]", ".5]", "e3]", "E-2]", "x]", "-1]", " ]"};
  const std::string room = ",0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5]";
  for (const char* integer : integers) {
    for (const char* end : ends) {
      for (const std::string& after : {std::string(), room}) {
        std::string text = std::string("[") + integer + end;
        if (!after.empty()) text.back() = ',', text += after.substr(1);
        auto parsed = parse_json(text);
        std::string out;
        const bool done = transcode_json(text, out);
        ASSERT_EQ(done, parsed.ok()) << text;
        if (done) {
          EXPECT_EQ(out, to_json(*parsed)) << text;
        }
      }
    }
  }
}

TEST(JsonWriter, TranscodingWritesEscapesAndNumbersInTheWritersForm) {
  // Escapes that the writer spells otherwise are written anew, keys by the
  // text they stand for; numbers take the writer's digits and layout.
  const struct {
    const char* text;
    const char* written;
    bool transcodes;  // false: left to the Value path
  } cases[] = {
      {R"("\u00e9\/\u0041")", "\"\xC3\xA9/A\"", true},
      {R"("\u001F\u001f\u0000")", R"("\u001f\u001f\u0000")", true},
      {R"("\u0008\u0009\u000a\u000C\u000d")", R"("\b\t\n\f\r")", true},
      {R"("\u0022\u005C\u005c")", R"("\"\\\\")", true},
      {R"("\ud83d\ude00\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"", true},
      {R"("\u007f\u0080\u07FF\u0800\uFFFF")", "\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\"", true},
      {R"("a\"b\\c\bd\fe\nf\rg\th/")", R"("a\"b\\c\bd\fe\nf\rg\th/")", true},
      {R"({"k\u0061":{"\u00e9":"\u00E9"},"kb":1})", "{\"ka\":{\"\xC3\xA9\":\"\xC3\xA9\"},\"kb\":1}", true},
      // A key repeated under another spelling is the same key.
      {R"({"k\u0061":{"\u00e9":"\u00E9"},"ka":1})", R"({"ka":1})", false},
      {R"({"a":1,"\u0061":2})", R"({"a":2})", false},
      {R"({"\n":1,"\u000a":2})", R"({"\n":2})", false},
      {"1.7893719203080048e-08", "1.7893719203080048e-8", true},
      {"0.19645252807323865", "0.19645252807323865", true},
      {"-7.457610121642641e+22", "-7.457610121642641e+22", true},
      {"0.10000000000000001", "0.1", true},
      {"9007199254740993.0", "9007199254740992.0", true},
      {"1234567890123456.5", "1234567890123456.5", true},
      {"12345678901234567.0", "1.2345678901234568e+16", true},
      {"0.30000000000000004", "0.30000000000000004", true},
      // 800000000000000.25 lies halfway between the two: the even one is
      // written for either.
      {"800000000000000.3", "800000000000000.2", true},
      {"800000000000000.2", "800000000000000.2", true},
      {"0.1000000000000000", "0.1", true},
      {"100.50", "100.5", true},
      {"2.50", "2.5", true},
      {"100.0", "100.0", true},
      {"1E2", "100.0", true},
      {"1e16", "1e+16", true},
      {"0.0000012", "1.2e-6", true},
      {"0.000012", "0.000012", true},
      {"4.9e-324", "5e-324", true},
      {"-0", "-0.0", true},
      {"18446744073709551616", "1.8446744073709552e+19", true},
      {"-9223372036854775809", "-9.223372036854776e+18", true},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(to_json(*parsed), c.written) << c.text;
    for (Utf8Text utf8 : {Utf8Text::kUnchecked, Utf8Text::kValid}) {
      std::string out = "prefix";
      EXPECT_EQ(transcode_json(c.text, out, utf8), c.transcodes) << c.text;
      EXPECT_EQ(out, c.transcodes ? "prefix" + std::string(c.written) : "prefix") << c.text;
    }
  }
}

// Strings that end near the text's end, where the transcoder looks at the
// last 16 bytes at once: escapes, raw controls and non-ASCII text at every
// distance from the end, after every length of text before them.
TEST(JsonWriter, TranscodedStringsNearTheEndMatchParseThenWrite) {
  const char* const pieces[] = {"a", "\\n", "\\\"", "\\u00e9", "\\/", "\xC3\xA9", "\t", "\\u0001"};
  std::mt19937_64 rng(17);
  for (int i = 0; i < 20000; ++i) {
    std::string body;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) body += rng() % 3 ? "b" : pieces[rng() % std::size(pieces)];
    const std::string text = "[" + std::string(rng() % 40, ' ') + "\"" + body + "\"" + (rng() % 2 ? "]" : "]   ");
    auto parsed = parse_json(text);
    for (Utf8Text utf8 : {Utf8Text::kUnchecked, Utf8Text::kValid}) {
      std::string out;
      const bool done = transcode_json(text, out, utf8);
      ASSERT_EQ(done, parsed.ok()) << text;
      if (done) {
        ASSERT_EQ(out, to_json(*parsed)) << text;
      }
    }
  }
}

// Unchecked text is checked from its first byte >= 0x80 on: bad UTF-8
// after good non-ASCII text fails it wherever it stands.
TEST(JsonWriter, TranscodingUncheckedTextFindsBadUtf8AfterGoodText) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"{\"k\":\"\xC3\xA9\",\"\xE6\x9D\xB1\":[\"\xF0\x9F\x98\x80\\n\xC3\xA9\"]}", true},
      {"[\"\xC3\xA9 \xFF\"]", false},                       // in the same string
      {"[\"\xC3\xA9\",\"a\",\"\xC3\"]", false},              // in a later string
      {"{\"\xC3\xA9\":1,\"\xED\xA0\x80\":2}", false},        // in a later key
      {"[\"\xC3\xA9\",1,\xC3\xA9]", false},                  // outside a string
      {"[\"\xC3\xA9\"] \xFF", false},                         // after the value
      {"[\"\xC3\xA9\\u00e9\",\"0123456789abcdef\xF0\x9F\x98\"]", false},
  };
  for (const auto& c : cases) {
    std::string out = "prefix";
    EXPECT_EQ(transcode_json(c.text, out), c.valid) << c.text;
    auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.ok(), c.valid) << c.text;
    EXPECT_EQ(out, c.valid ? "prefix" + to_json(*parsed) : "prefix") << c.text;
  }
}

TEST(JsonWriter, DirectIntegerHelpers) {
  std::string out;
  write_json_u64(18446744073709551615ull, out);
  out.push_back(' ');
  write_json_i64(INT64_MIN, out);
  EXPECT_EQ(out, "18446744073709551615 -9223372036854775808");
}

}  // namespace
}  // namespace toolkit
