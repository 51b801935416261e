#include "toolkit/stable_id.h"

#include <blake2.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// The digest of an independent implementation: coreutils' b2sum.
std::string b2sum64(const std::string& text) {
  char path[] = "/tmp/stable_id_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE* f = fdopen(fd, "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  std::string cmd = std::string("b2sum -l 64 ") + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[64] = {0};
  std::string out;
  if (p && fgets(buf, sizeof buf, p)) out = std::string(buf).substr(0, 16);
  if (p) pclose(p);
  std::remove(path);
  return out;
}

TEST(StableId, KnownDigests) {
  EXPECT_EQ(toolkit::stable_id(""), "e4a6a0577479b2b4");
  EXPECT_EQ(toolkit::stable_id("abc"), "d8bb14d833d59559");
  EXPECT_EQ(toolkit::stable_id("\xC3\xA9\xE4\xB8\xAD"), "4a81318220cf43f3");
  EXPECT_EQ(toolkit::stable_id(std::string(128, 'x')), "901ce374e8e12402");
}

TEST(StableId, MatchesAnIndependentImplementation) {
  if (b2sum64("abc").empty()) GTEST_SKIP() << "b2sum not available";
  // BLAKE2b works in 128-byte blocks: 128 bytes still fill one final block, while 129 need a
  // second.
  for (size_t len : {0, 1, 127, 128, 129, 255, 256, 1000}) {
    std::string text(len, 'x');
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + i % 26);
    std::string id = toolkit::stable_id(text);
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id, b2sum64(text)) << len;
  }
  EXPECT_EQ(toolkit::stable_id("/data/in/a.csv:0"), b2sum64("/data/in/a.csv:0"));
}

// Bytes 0..n-1 of a fixed pattern that runs through every byte value.
std::string pattern(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>((i * 7 + 3) % 256);
  return text;
}

std::string digest_hex(const std::string& text, size_t len) {
  uint8_t digest[64];
  toolkit::blake2b_digest(text, digest, len);
  return toolkit::to_hex(digest, len);
}

// Texts of one block or less are hashed by a single compression of their
// own, longer ones by the library: both sides of the border, with digests
// from b2sum -l 64 and -l 128.
TEST(Blake2bDigest, KnownDigestsAroundTheBlockBorders) {
  const struct {
    size_t len;
    const char* hex8;
    const char* hex16;
  } cases[] = {
      {0, "e4a6a0577479b2b4", "cae66941d9efbd404e4d88758ea67670"},
      {1, "c2fb54d88374033e", "71b186b851e866e71be237342976049a"},
      {127, "5c7a95645fba062c", "e00ab0ead4d729de8fbe7745d642e416"},
      {128, "5a0875a570ceb2ae", "8e0cf9bb1b36fa6c42aa6490f719b575"},
      {129, "79f7ec8e27e1f993", "6cefde50e4008690e61cf8225d101256"},
      {255, "0382ae4bfbfb3aa2", "b1bce9f0dc0bec101cd5e09b7961937c"},
      {256, "27cc63362e6b95a6", "ac60b0f8b3227af67328401630cd4dfa"},
      {257, "553ab6c320fc7b98", "7e5b16bfede2940cbed4da50b56da597"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_hex(pattern(c.len), 8), c.hex8) << c.len;
    EXPECT_EQ(digest_hex(pattern(c.len), 16), c.hex16) << c.len;
  }
}

TEST(Blake2bDigest, HexOfEveryNibbleInEightByteGroupsAndAfterThem) {
  const uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x90, 0x0a, 0xff};
  EXPECT_EQ(toolkit::to_hex(bytes, sizeof bytes), "0123456789abcdef900aff");
  EXPECT_EQ(toolkit::to_hex(bytes + 5, 6), "abcdef900aff");
  EXPECT_EQ(toolkit::to_hex(bytes, 0), "");
}

TEST(Blake2bDigest, MatchesTheLibraryForEveryLengthAndDigestSize) {
  for (size_t len = 0; len <= 300; ++len) {
    const std::string text = pattern(len);
    for (size_t out_len : {1, 8, 16, 32, 64}) {
      uint8_t want[64];
      ASSERT_EQ(blake2b(want, text.data(), nullptr, out_len, text.size(), 0), 0);
      EXPECT_EQ(digest_hex(text, out_len), toolkit::to_hex(want, out_len)) << len << " " << out_len;
    }
  }
}

TEST(Blake2bDigest, FourAtOnceMatchOneByOne) {
  // Lengths on both sides of the block border in every lane, so that the
  // side-by-side hash and its fallback both run.
  const size_t lengths[] = {0, 1, 7, 8, 9, 63, 64, 65, 100, 127, 128, 129, 200, 256};
  const size_t digest_sizes[] = {8, 1, 16, 32, 64};
  size_t round = 0;
  for (size_t a : lengths) {
    for (size_t b : lengths) {
      const std::string texts[4] = {pattern(a), pattern(b).substr(b / 2), pattern(a + b).substr(a), pattern(b)};
      const std::string_view views[4] = {texts[0], texts[1], texts[2], texts[3]};
      const size_t out_len = digest_sizes[round++ % 5];
      uint8_t four[4 * 64];
      toolkit::blake2b_digest4(views, four, out_len);
      for (size_t j = 0; j < 4; ++j)
        EXPECT_EQ(toolkit::to_hex(four + j * out_len, out_len), digest_hex(texts[j], out_len))
            << a << " " << b << " lane " << j << " digest " << out_len;
    }
  }
}

}  // namespace
