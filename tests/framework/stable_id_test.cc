/*
 * Checks that toolkit::stable_id turns text into the 16 hex digits of its 64-bit BLAKE2b digest,
 * first against fixed digests and then against the b2sum program. The helper passes the text
 * through a temporary file and returns an empty string when it gets no digest, which the second
 * test uses to skip itself.
 */
#include "toolkit/stable_id.h"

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

}  // namespace
