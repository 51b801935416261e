/*
 * Checks hash64 against fixed digests and field_hash_input against the exact bytes it should feed
 * to the hash. Index files store these values, so a changed result would stop existing entries
 * from matching the same rows.
 */
#include "row_hash.h"

#include <string>

#include <gtest/gtest.h>

#include "toolkit/stable_id.h"

namespace {

using sumspool::hash64;
using sumspool::IndexAlgo;

// A blake2b64 of 0 means that no BLAKE2b value is given and that check is skipped.
struct KnownHash {
  std::string input;
  uint64_t xxh3;
  uint64_t blake2b64;
};

TEST(Hash64, MatchesKnownDigests) {
  const KnownHash cases[] = {
      {"", 0x2d06800538d394c2ULL, 0xb4b2797457a0a6e4ULL},
      {"a", 0xe6c632b61e964e1fULL, 0x2f42665b399ef840ULL},
      {"abc", 0x78af5f94892f3950ULL, 0x5995d533d814bbd8ULL},
      {"{\"id\":1}", 0xeae780b141b62740ULL, 0x83c3cf6dd650a41eULL},
      // More than one 128-byte BLAKE2b block.
      {std::string(200, 'x'), 0x50ef124fb1e4de53ULL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 12));
    EXPECT_EQ(hash64(IndexAlgo::kXxh3, c.input), c.xxh3);
    if (c.blake2b64 != 0) {
      EXPECT_EQ(hash64(IndexAlgo::kBlake2b64, c.input), c.blake2b64);
    }
  }
}

TEST(Hash64, Blake2bValueIsTheDigestLeastSignificantByteFirst) {
  // 129 bytes is one more than a BLAKE2b block of 128, so the input spills into a second block.
  for (std::string input : {std::string(), std::string("row"), std::string(129, 'q')}) {
    uint8_t digest[8];
    toolkit::blake2b_digest(input, digest, sizeof digest);
    uint64_t value = hash64(IndexAlgo::kBlake2b64, input);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t>(value >> (8 * i)), digest[i]);
  }
}

TEST(FieldHashInput, StringsGiveTheirBytesOtherValuesTheirJson) {
  toolkit::Map object;
  object.insert("k", toolkit::Value(1));
  // The string "5" and the number 5 give the same bytes, and so the same hash. Null gives "null",
  // which keeps it apart from the empty string.
  const std::pair<toolkit::Value, std::string> cases[] = {
      {toolkit::Value("5"), "5"},
      {toolkit::Value(5), "5"},
      {toolkit::Value(), "null"},
      {toolkit::Value(""), ""},
      {toolkit::Value("a\"b"), "a\"b"},
      {toolkit::Value(1.0), "1.0"},
      {toolkit::Value(object), "{\"k\":1}"},
  };
  std::string scratch;
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(sumspool::field_hash_input(value, scratch), expected);
  }
}

}  // namespace
