// The record check of the CSV reader must judge every text as the
// framework's UTF-8 validator does, wherever a sequence stands against the
// 16-byte blocks it works in: the bad forms below and every pair of bytes,
// at each offset around a block boundary.
#include "utf8_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "toolkit/utf8.h"

namespace {

const char* const kSequences[] = {
    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF",  // valid
    "\xC0\x80", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",          // overlong
    "\xED\xA0\x80", "\xED\xBF\xBF",                                                      // surrogates
    "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF",              // too large
    "\x80", "\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3\xC3\xA9", "\xE2\x28\xA1",  // cut or stray
};

void expect_same(const std::string& text) {
  ASSERT_EQ(ingest::is_valid_utf8_text(text), toolkit::is_valid_utf8(text)) << testing::PrintToString(text);
}

TEST(Utf8Check, AgreesWithTheFrameworkValidator) {
  for (size_t offset = 0; offset <= 33; ++offset) {
    const std::string pad(offset, 'a');
    for (const char* s : kSequences) {
      expect_same(pad + s);
      expect_same(pad + s + "z");
      expect_same(pad + s + s + std::string(20, 'b'));
    }
  }
  for (size_t offset : {0, 13, 14, 15, 16, 31}) {
    const std::string pad(offset, 'a');
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        const std::string pair{static_cast<char>(a), static_cast<char>(b)};
        expect_same(pad + pair);
        expect_same(pad + pair + "\x80\x80");
      }
  }
  // Random mixes of ASCII, valid and broken sequences, a few blocks long.
  std::mt19937 rng(5);
  const char* const kPieces[] = {"a", " ", "\xC3\xA9", "\xE5\x8C\x97", "\xF0\x9F\x9A\x80", "\x80", "\xE2\x82"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = rng() % 40; k > 0; --k) {
      const unsigned pick = rng() % 100;
      text += pick < 97 ? kPieces[pick % 5] : kPieces[5 + pick % 2];
    }
    expect_same(text);
  }
}

// A stream cut into chunks anywhere, also inside sequences and into chunks
// shorter than a block: clean everywhere, and not ending inside a
// sequence, exactly when the whole of it is valid.
// Whether the stream given as `chunks` is clean throughout.
bool stream_clean(const std::vector<std::string>& chunks) {
  ingest::Utf8StreamCheck check;
  std::string text;
  bool clean = true;
  for (const std::string& chunk : chunks) {
    // The chunk as the reader holds it: the stream's bytes before it in
    // front, zeros before the stream, room behind.
    std::string area(ingest::Utf8StreamCheck::kHistory, '\0');
    const size_t history = std::min(text.size(), ingest::Utf8StreamCheck::kHistory);
    area.replace(area.size() - history, history, text, text.size() - history, history);
    area += chunk + std::string(16, '\0');
    clean = check.clean(area.data() + ingest::Utf8StreamCheck::kHistory, chunk.size()) && clean;
    text += chunk;
  }
  return clean && !check.ends_inside_sequence();
}

TEST(Utf8StreamCheck, ChunksAgreeWithTheWholeText) {
  // Cuts inside a character, and a cut sequence followed by ASCII alone.
  EXPECT_TRUE(stream_clean({"ab\xC3", "\xA9" "cd"}));
  EXPECT_TRUE(stream_clean({"\xF0\x9F", "\x9A", "\x80"}));
  EXPECT_FALSE(stream_clean({"ab\xE2\x82", "cd"}));
  EXPECT_FALSE(stream_clean({std::string(40, 'a') + "\xC3", std::string(40, 'b')}));
  EXPECT_FALSE(stream_clean({"ab", "\xF0\x9F\x9A"}));
  EXPECT_FALSE(stream_clean({"a\xC3", "\xC3", "\xA9"}));

  std::mt19937 rng(11);
  const char* const kPieces[] = {"a", "bc", "\xC3\xA9", "\xE5\x8C\x97", "\xF0\x9F\x9A\x80", "\xFF", "\xE2\x82", "\x80"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = 1 + rng() % 60; k > 0; --k) {
      const unsigned pick = rng() % 100;
      text += pick < 96 ? kPieces[pick % 5] : kPieces[5 + pick % 3];
    }
    std::vector<std::string> chunks;
    for (size_t start = 0; start < text.size();) {
      const size_t n = std::min<size_t>(text.size() - start, 1 + rng() % (rng() % 2 ? 8 : 100));
      chunks.push_back(text.substr(start, n));
      start += n;
    }
    ASSERT_EQ(stream_clean(chunks), toolkit::is_valid_utf8(text)) << testing::PrintToString(text);
  }
}

}  // namespace
