#include "toolkit/utf8.h"

#include <cstdio>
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

TEST(Utf8, LongTextsAreCheckedAlikeWhereverASequenceStands) {
  // Texts of 32 bytes and more are checked a block at a time: each
  // sequence, good or bad, at every place around the block borders, and
  // cut off by the end of the text, must be judged as the byte-wise check
  // judges it.
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true},          {"\xE4\xB8\xAD", true},     {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  {"\xED\x9F\xBF", true},     {"\xEE\x80\x80", true},
      {"\xE0\xA0\x80", true},     {"\xF0\x90\x80\x80", true}, {"\xC2\x80", true},
      {"\xC0\x80", false},         {"\xC1\xBF", false},         {"\xE0\x9F\xBF", false},
      {"\xED\xA0\x80", false},     {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false}, {"\xFF", false},             {"\x80", false},
      {"\xC3", false},             {"\xE4\xB8", false},         {"\xF0\x9F\x98", false},
      {"\xC3\xA9\xA9", false},     {"\xE4\xB8\xAD\x80", false}, {"\xC3\x41", false},
  };
  for (const auto& [sequence, valid] : sequences) {
    for (size_t at = 0; at <= 70; ++at) {
      std::string text(72, 'a');
      text.replace(at, sequence.size(), sequence);
      EXPECT_EQ(toolkit::is_valid_utf8(text), valid) << at;
      EXPECT_EQ(toolkit::is_valid_utf8(text), toolkit::valid_utf8_prefix(text) == text.size()) << at;
      // Cut off after the sequence's first byte, at the end of the text.
      const std::string cut = text.substr(0, at + 1);
      EXPECT_EQ(toolkit::is_valid_utf8(cut), toolkit::valid_utf8_prefix(cut) == cut.size()) << at;
    }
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
  EXPECT_EQ(toolkit::debug_quote(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
  EXPECT_EQ(toolkit::debug_quote("\x01\x7f\xC2\x9F"), "\"\\u{1}\\u{7f}\\u{9f}\"");
  EXPECT_EQ(toolkit::debug_quote("\xC3\xA9\xE4\xB8\xAD"), "\"\xC3\xA9\xE4\xB8\xAD\"");
  EXPECT_EQ(toolkit::debug_quote("\xE2\x80\x8B"), "\"\\u{200b}\"");
  // Escapes and raw characters side by side keep their order.
  EXPECT_EQ(toolkit::debug_quote("a\xEE\x80\x80\xC3\xA9\xCD\xB8\n"), "\"a\\u{e000}\xC3\xA9\\u{378}\\n\"");
  // An encoded surrogate is not valid UTF-8: it arrives as three U+FFFD.
  EXPECT_EQ(toolkit::debug_quote("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

std::string utf8_of(char32_t cp) {
  std::string out;
  toolkit::append_utf8(cp, out);
  return out;
}

// Printable means any general category but Cc, Cf, Cs, Co, Cn, Zl and Zp.
// The cases sit on the edges of the table's ranges, the big First/Last
// ranges of the character data and the noncharacters among them.
TEST(Utf8, DebugQuoteEscapesByGeneralCategory) {
  struct Case {
    char32_t cp;
    const char* category;
    bool printable;
  };
  const std::vector<Case> cases = {
      {0x0001, "Cc", false},     {0x001F, "Cc", false},     {0x0020, "Zs", true},
      {0x0041, "Lu", true},      {0x005F, "Pc", true},      {0x007E, "Sm", true},
      {0x007F, "Cc", false},     {0x0085, "Cc", false},     {0x009F, "Cc", false},
      {0x00A0, "Zs", true},      {0x00AB, "Pi", true},      {0x00AD, "Cf", false},
      {0x00B2, "No", true},      {0x00BB, "Pf", true},      {0x01C5, "Lt", true},
      {0x02B0, "Lm", true},      {0x0300, "Mn", true},      {0x0377, "Ll", true},
      {0x0378, "Cn", false},     {0x0379, "Cn", false},     {0x037A, "Lm", true},
      {0x0488, "Me", true},      {0x0600, "Cf", false},     {0x0660, "Nd", true},
      {0x0903, "Mc", true},      {0x16EE, "Nl", true},      {0x1680, "Zs", true},
      {0x200B, "Cf", false},     {0x2028, "Zl", false},     {0x2029, "Zp", false},
      {0x202F, "Zs", true},      {0x2064, "Cf", false},     {0x2065, "Cn", false},
      {0x3000, "Zs", true},      {0x3400, "Lo", true},      {0x4DBF, "Lo", true},
      {0x4E00, "Lo", true},      {0x9FFF, "Lo", true},      {0xAC00, "Lo", true},
      {0xD7A3, "Lo", true},      {0xD7A4, "Cn", false},     {0xE000, "Co", false},
      {0xF8FF, "Co", false},     {0xF900, "Lo", true},      {0xFDCF, "So", true},
      {0xFDD0, "Cn", false},     {0xFDEF, "Cn", false},     {0xFDF0, "Lo", true},
      {0xFEFF, "Cf", false},     {0xFFFD, "So", true},      {0xFFFE, "Cn", false},
      {0xFFFF, "Cn", false},     {0x10000, "Lo", true},     {0x1D173, "Cf", false},
      {0x1F600, "So", true},     {0x1FFFE, "Cn", false},    {0x20000, "Lo", true},
      {0x2A6DF, "Lo", true},     {0x2A6E0, "Cn", false},    {0x323AF, "Lo", true},
      {0x323B0, "Cn", false},    {0xE0000, "Cn", false},    {0xE0001, "Cf", false},
      {0xE007F, "Cf", false},    {0xE0100, "Mn", true},     {0xE01EF, "Mn", true},
      {0xE01F0, "Cn", false},    {0xEFFFF, "Cn", false},    {0xF0000, "Co", false},
      {0xFFFFD, "Co", false},    {0xFFFFE, "Cn", false},    {0x100000, "Co", false},
      {0x10FFFD, "Co", false},   {0x10FFFE, "Cn", false},   {0x10FFFF, "Cn", false},
  };
  for (const Case& c : cases) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c.cp));
    const std::string expected = c.printable ? "\"" + utf8_of(c.cp) + "\"" : "\"\\u{" + std::string(hex) + "}\"";
    EXPECT_EQ(toolkit::debug_quote(utf8_of(c.cp)), expected) << "U+" << hex << " " << c.category;
  }
}

}  // namespace
