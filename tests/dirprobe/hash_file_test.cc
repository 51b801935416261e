/*
 * Compares the hash text from file_content_hash with what the xxhsum and b2sum programs print, and
 * its failures with exact error messages. Input files live in a TempTree, and hash_text turns a
 * result into a plain string for the comparisons. The failure tests route system calls through a
 * substitute Env, which has to be uninstalled before the object goes out of scope. Tests that need
 * an external program are skipped where it is missing.
 */
#include "hash_file.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "fifo_race.h"
#include "sys_fakes.h"
#include "temp_tree.h"
#include "toolkit/sys.h"

namespace dirprobe {
namespace {

using dirprobe::testing::FifoUnblocker;
using dirprobe::testing::TempTree;

// The first line that `command` prints, or "" when it cannot run.
std::string first_line_of(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  char buf[256] = {};
  std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  return out;
}

// xxhsum prints "XXH3 (stdin) = <hex>", b2sum "<hex>  -".
std::string xxhsum_of(const std::string& path) {
  std::string line = first_line_of("xxhsum -H3 < '" + path + "'");
  size_t at = line.find("= ");
  // With "= " at index 13 and the newline at 31, this takes 31 - 13 - 2 = 16 digits from index 15.
  return at == std::string::npos ? "" : line.substr(at + 2, line.find('\n') - at - 2);
}

std::string b2sum_of(const std::string& path) {
  std::string line = first_line_of("b2sum -l 128 < '" + path + "'");
  return line.substr(0, line.find(' '));
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A failed hash is recorded as a test failure and yields "", as does a successful result without a
// hash.
std::string hash_text(const std::string& path, HashAlgo algo) {
  auto h = file_content_hash(path, algo);
  EXPECT_TRUE(h.ok()) << (h.ok() ? "" : h.error().message());
  return h.ok() && *h ? **h : "";
}

TEST(FileContentHash, AgreesWithIndependentToolsAcrossChunkAndBlockEdges) {
  if (!have("xxhsum") || !have("b2sum")) GTEST_SKIP() << "xxhsum or b2sum missing";
  TempTree tree;
  // Around the 128-byte BLAKE2b block and the 64 KiB read chunk.
  for (size_t size : {0, 1, 127, 128, 256, 65535, 65536, 65537, 3 * 65536, 200001}) {
    std::string name = "f";
    name += std::to_string(size);
    std::string path = tree.file(name, random_bytes(size, static_cast<unsigned>(size)));
    std::string xxh = hash_text(path, HashAlgo::kXxhash);
    std::string b2 = hash_text(path, HashAlgo::kBlake2b);
    EXPECT_EQ(xxh, xxhsum_of(path)) << size;
    EXPECT_EQ(b2, b2sum_of(path)) << size;
    EXPECT_EQ(xxh.size(), 16u);
    EXPECT_EQ(b2.size(), 32u);
  }
}

TEST(FileContentHash, SmallXxh3ValueKeepsItsLeadingZeros) {
  if (!have("xxhsum")) GTEST_SKIP() << "xxhsum missing";
  TempTree tree;
  std::string content;
  // A value below 2^60 has zero as the top one of its 16 hex digits. About one input in sixteen
  // qualifies, so the search ends soon.
  for (int i = 0;; ++i) {
    content = std::to_string(i);
    if (XXH3_64bits(content.data(), content.size()) < (uint64_t{1} << 60)) break;
  }
  std::string path = tree.file("small", content);
  std::string text = hash_text(path, HashAlgo::kXxhash);
  EXPECT_EQ(text.size(), 16u);
  EXPECT_EQ(text[0], '0');
  EXPECT_EQ(text, xxhsum_of(path));
}

TEST(FileContentHash, NoneDoesNotLookAtThePath) {
  auto h = file_content_hash("/no/such/file", HashAlgo::kNone);
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE(h->has_value());
}

// Fails opens with EACCES and reads with EIO once `fail_reads_after` reads went well.
class FailingEnv : public toolkit::sys::Env {
 public:
  int openat(int dirfd, const char* path, int flags, mode_t mode) override {
    if (deny_open) {
      errno = EACCES;
      return -1;
    }
    return Env::openat(dirfd, path, flags, mode);
  }
  ssize_t read(int fd, void* buf, size_t count) override {
    // The count moves only when failing is switched on. With a limit of 1, the first read sees 0
    // and passes, the second sees 1 and fails.
    if (fail_reads_after >= 0 && reads++ >= fail_reads_after) {
      errno = EIO;
      return -1;
    }
    return Env::read(fd, buf, count);
  }
  bool deny_open = false;
  int fail_reads_after = -1;
  int reads = 0;
};

TEST(FileContentHash, FailuresAreTheOsErrors) {
  TempTree tree;
  // Longer than one 64 KiB chunk, so a failure at the second read comes with content still unread.
  std::string path = tree.file("f", random_bytes(200000, 1));
  struct Case {
    const char* label;
    std::string path;
    bool deny_open;
    int fail_reads_after;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"missing", tree.path("nope"), false, -1, "No such file or directory (os error 2)"},
           {"directory", tree.root(), false, -1, "Is a directory (os error 21)"},
           {"nul byte", std::string("a\0b", 3), false, -1, "file name contained an unexpected NUL byte"},
           {"denied", path, true, -1, "Permission denied (os error 13)"},
           {"read fails midway", path, false, 1, "Input/output error (os error 5)"},
       }) {
    for (HashAlgo algo : {HashAlgo::kXxhash, HashAlgo::kBlake2b}) {
      // A new Env for each algorithm starts the read count at zero again.
      FailingEnv env;
      env.deny_open = c.deny_open;
      env.fail_reads_after = c.fail_reads_after;
      toolkit::sys::set_env_for_testing(&env);
      auto h = file_content_hash(c.path, algo);
      // Uninstalled before the assertions, because a failing ASSERT returns from the test and
      // would leave a pointer to the destroyed env.
      toolkit::sys::set_env_for_testing(nullptr);
      ASSERT_FALSE(h.ok()) << c.label;
      EXPECT_EQ(h.error().message(), c.message) << c.label;
    }
  }
}

TEST(FileContentHash, SpecialFilesAreRefusedWithoutWaiting) {
  TempTree tree;
  const std::string fifo = tree.fifo("pipe");
  // If the hash did block on opening the pipe, this writer would release it and the assertions
  // below would fail instead of hanging. Declared after the tree, it joins its thread before the
  // tree is destroyed.
  FifoUnblocker unblocker(fifo);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    for (HashAlgo algo : {HashAlgo::kXxhash, HashAlgo::kBlake2b}) {
      auto h = file_content_hash(path, algo);
      ASSERT_FALSE(h.ok()) << path;
      EXPECT_EQ(h.error().message(), "not a regular file") << path;
    }
  }
}

TEST(FileContentHash, AFileSystemThatHonoursNonBlockingReadsIsWaitedFor) {
  TempTree tree;
  std::string path = tree.file("f", random_bytes(200000, 2));
  const std::string expected = hash_text(path, HashAlgo::kXxhash);
  test_fakes::ScriptedEnv env;
  int refused = 0;
  env.on_read = [&](int fd, void*, size_t) -> std::optional<ssize_t> {
    if (!(fcntl(fd, F_GETFL) & O_NONBLOCK)) return std::nullopt;
    ++refused;
    errno = EAGAIN;
    return -1;
  };
  EXPECT_EQ(hash_text(path, HashAlgo::kXxhash), expected);
  // Exactly one refusal means O_NONBLOCK was off by the next read; retrying with the flag still
  // set would raise the count.
  EXPECT_EQ(refused, 1);
}

}  // namespace
}  // namespace dirprobe
