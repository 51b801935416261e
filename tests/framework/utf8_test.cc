/*
 * Pins down the UTF-8 helpers on byte strings written as hex escapes: how far a string is valid,
 * how invalid bytes are replaced, which white space is trimmed and how text is quoted for
 * debugging. Each test stands alone and compares results byte for byte.
 */
#include "toolkit/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Utf8, Validation) {
  struct Case {
    std::string bytes;
    size_t valid_prefix;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"plain ascii text", 16},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", 9},
      {"ab\xFF", 2},
      {"\xC0\x80", 0},              // overlong NUL
      {"\xED\xA0\x80", 0},          // encoded surrogate
      {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
      {"abcdefgh\xE4\xB8", 8},      // truncated at the end
      {"abcdefghijkl\x80mn", 12},   // stray continuation after the fast path
      {std::string("a\0b", 3), 3},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolkit::valid_utf8_prefix(c.bytes), c.valid_prefix) << c.bytes;
    // A string is valid as a whole just when the prefix covers it: "ab\xFF" has a prefix of 2 out
    // of 3 bytes, so it is not.
    EXPECT_EQ(toolkit::is_valid_utf8(c.bytes), c.valid_prefix == c.bytes.size()) << c.bytes;
  }
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequence) {
  const std::string r = "\xEF\xBF\xBD";
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(toolkit::utf8_lossy("a\xFF" "b"), "a" + r + "b");
  EXPECT_EQ(toolkit::utf8_lossy("\xE4\xB8"), r);               // one truncated sequence
  EXPECT_EQ(toolkit::utf8_lossy("\xE4\xB8z"), r + "z");
  EXPECT_EQ(toolkit::utf8_lossy("\xC0\x80"), r + r);           // two bad bytes
  EXPECT_EQ(toolkit::utf8_lossy("\xED\xA0\x80"), r + r + r);
  EXPECT_EQ(toolkit::utf8_lossy("ok\xC3\xA9"), "ok\xC3\xA9");
}

TEST(Utf8, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(toolkit::trim_unicode_whitespace(" \t\r\n\v\f x y \xC2\x85\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"), "x y");
  EXPECT_EQ(toolkit::trim_unicode_whitespace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // BOM is not white space
  EXPECT_EQ(toolkit::trim_unicode_whitespace("   "), "");
  EXPECT_EQ(toolkit::trim_unicode_whitespace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero width space neither
}

TEST(Utf8, DebugQuote) {
  EXPECT_EQ(toolkit::debug_quote(""), "\"\"");
  EXPECT_EQ(toolkit::debug_quote("a\"b\\c'd"), "\"a\\\"b\\\\c'd\"");
  // The explicit length keeps the final NUL, which would otherwise end the string after three
  // characters.
  EXPECT_EQ(toolkit::debug_quote(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
  EXPECT_EQ(toolkit::debug_quote("\x01\x7f\xC2\x9F"), "\"\\u{1}\\u{7f}\\u{9f}\"");
  EXPECT_EQ(toolkit::debug_quote("\xC3\xA9\xE4\xB8\xAD"), "\"\xC3\xA9\xE4\xB8\xAD\"");
  EXPECT_EQ(toolkit::debug_quote("\xE2\x80\x8B"), "\"\\u{200b}\"");
}

}  // namespace
