/*
 * Pins down the index file's bytes and the functions that read, write, append to and rebuild it.
 * An index is a 22-byte header followed by 8-byte little-endian entries. The HashIdx tests build
 * such a file byte by byte, pass its descriptor to the code, then compare the raw bytes or the
 * parsed result. The Rebuild tests start from a content file and check the entries hashed from its
 * lines. Where a failure is needed, a FaultEnv hook stands in for the system call, so the scope of
 * that object decides which calls are affected.
 */
#include "hashidx.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_env.h"
#include "test_files.h"
#include "toolkit/sys.h"

namespace {

using namespace sumspool;
using namespace sumspool::hashidx;
using sumspool_test::FaultEnv;
using sumspool_test::le64;
using sumspool_test::read_file;
using sumspool_test::ScratchDir;
using sumspool_test::write_file;

// Builds the header by hand, so a layout change in the code under test shows up as a mismatch:
// magic in bytes 0 to 3, version in 4, algorithm in 5, count in 6 to 13, content size in 14 to 21.
std::string header_bytes(uint8_t version, uint8_t algo, uint64_t count, uint64_t bytes) {
  return std::string("KWBX") + static_cast<char>(version) + static_cast<char>(algo) + le64(count) +
         le64(bytes);
}

class HashIdx : public ::testing::Test {
 protected:
  // Writes `bytes` to a fresh index file and opens it for reading and writing.
  int open_with(const std::string& bytes) {
    path_ = dir_.path("out.ndjson.hashidx");
    write_file(path_, bytes);
    // The fixture keeps ownership and the caller gets a borrowed number. A second call replaces
    // fd_, so a test must use only the latest descriptor.
    fd_ = toolkit::sys::Fd(::open(path_.c_str(), O_RDWR));
    return fd_.get();
  }
  std::string contents() const { return read_file(path_); }

  ScratchDir dir_;
  std::string path_;
  toolkit::sys::Fd fd_;
};

TEST_F(HashIdx, ReadHeaderTakesOnlyVersionOneKwbxWithKnownAlgorithm) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // The valid cases also show what is not checked: a count of 3 with no entries behind it passes,
  // and so do bytes after the header. The 21-byte case is one byte short of a whole header.
  const Case cases[] = {
      {"xxh3", header_bytes(1, 0, 3, 40), true},
      {"blake2b", header_bytes(1, 1, 0, 0) + "trailing", true},
      {"empty", "", false},
      {"21 bytes", header_bytes(1, 0, 3, 40).substr(0, 21), false},
      {"magic", "KWBY" + header_bytes(1, 0, 3, 40).substr(4), false},
      {"version 2", header_bytes(2, 0, 3, 40), false},
      {"version 0", header_bytes(0, 0, 3, 40), false},
      {"algo 2", header_bytes(1, 2, 3, 40), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = read_header(open_with(c.bytes));
    ASSERT_TRUE(header.ok());
    ASSERT_EQ(header->has_value(), c.valid);
  }
  // Eight different bytes make a wrong byte order visible: the count is stored as 08 07 06 up to
  // 01.
  auto header = read_header(open_with(header_bytes(1, 1, 0x0102030405060708ULL, 99)));
  ASSERT_TRUE(header.ok() && header->has_value());
  EXPECT_EQ((*header)->algo, IndexAlgo::kBlake2b64);
  EXPECT_EQ((*header)->count, 0x0102030405060708ULL);
  EXPECT_EQ((*header)->bytes, 99u);
}

TEST_F(HashIdx, ReadErrorMakesTheHeaderInvalidButSeekErrorIsReturned) {
  int fd = open_with(header_bytes(1, 0, 1, 1));
  FaultEnv env;
  env.on_read = [](int, void*, size_t) -> std::optional<ssize_t> {
    errno = EIO;
    return -1;
  };
  auto header = read_header(fd);
  ASSERT_TRUE(header.ok());
  EXPECT_FALSE(header->has_value());

  // The read hook is still in place, and a failed read alone would give an ok result without a
  // header. Getting ESPIPE back therefore shows that the seek comes first and that its error is
  // not swallowed.
  env.on_lseek = [](int, off_t, int) -> std::optional<off_t> {
    errno = ESPIPE;
    return -1;
  };
  auto failed = read_header(fd);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), toolkit::os_error_text(ESPIPE));
}

// The header goes to offset 0 and the position ends at 22, where the entries begin, so a caller
// can go on to write entries. The two entries already there must survive a header rewrite.
TEST_F(HashIdx, WriteHeaderLeavesEntriesAndPositionAt22) {
  int fd = open_with(header_bytes(1, 0, 0, 0) + le64(7) + le64(8));
  ASSERT_TRUE(write_header(fd, IndexHeader{2, 1234, IndexAlgo::kBlake2b64}).ok());
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 22);
  EXPECT_EQ(contents(), header_bytes(1, 1, 2, 1234) + le64(7) + le64(8));
}

// Starting from algorithm 1 makes a rewrite of byte 5 with 0 show up in the comparison.
TEST_F(HashIdx, WriteCountsChangesOnlyBytes6To21) {
  int fd = open_with(header_bytes(1, 1, 0, 0));
  ASSERT_TRUE(write_counts(fd, 5, 0xAABBCCDDEEFF0011ULL).ok());
  EXPECT_EQ(contents(), header_bytes(1, 1, 5, 0xAABBCCDDEEFF0011ULL));
}

// The number of entries comes from the file's length, not from the header, which claims 9 here.
// The last case has 43 bytes: 43 - 22 = 21, which is two entries and 5 bytes left over. A file
// shorter than the header gives an empty list, not an error.
TEST_F(HashIdx, ReadEntriesIgnoresAPartialEntry) {
  const std::pair<std::string, std::vector<uint64_t>> cases[] = {
      {"", {}},
      {header_bytes(1, 0, 9, 9).substr(0, 10), {}},
      {header_bytes(1, 0, 9, 9), {}},
      {header_bytes(1, 0, 9, 9) + le64(1) + le64(~0ULL) + "12345", {1, ~0ULL}},
  };
  for (const auto& [bytes, expected] : cases) {
    auto entries = read_entries(open_with(bytes));
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(*entries, expected);
  }
}

TEST_F(HashIdx, ReadEntriesFailsWhenTheFileShrinksWhileReading) {
  int fd = open_with(header_bytes(1, 0, 2, 0) + le64(1) + le64(2));
  FaultEnv env;
  // A read of 0 means end of file, though the file's length promised 16 bytes of entries. The
  // result must be an error, not a shorter list.
  env.on_read = [](int, void*, size_t) -> std::optional<ssize_t> { return 0; };
  auto entries = read_entries(fd);
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error().message(), "failed to fill whole buffer");
}

// Every read and write is retried on EINTR and continued after a short
// transfer, a few bytes at a time here; the entries span several chunks.
TEST_F(HashIdx, TransfersSurviveInterruptsAndShortCounts) {
  std::vector<uint64_t> entries;
  // The product wraps modulo 2^64, and the odd multiplier keeps the values distinct, so a lost or
  // misplaced entry is noticed. The entries take 320000 bytes.
  for (uint64_t i = 0; i < 40000; ++i) entries.push_back(i * 0x9E3779B97F4A7C15ULL);
  int fd = open_with("");
  {
    FaultEnv env;
    int calls = 0;
    auto choppy = [&calls](int fd, const void* buf, size_t n) -> std::optional<ssize_t> {
      // Odd-numbered calls are interrupted and even-numbered ones transfer. Both hooks share the
      // counter, so the alternation carries on from the writes into the reads.
      if (++calls % 2 == 1) {
        errno = EINTR;
        return -1;
      }
      // At most 3 bytes go out per call, so an 8-byte append takes transfers of 3, 3 and 2.
      return ::write(fd, buf, n < 3 ? n : 3);
    };
    env.on_write = choppy;
    env.on_read = [&calls](int fd, void* buf, size_t n) -> std::optional<ssize_t> {
      if (++calls % 2 == 1) {
        errno = EINTR;
        return -1;
      }
      return ::read(fd, buf, n < 5 ? n : 5);
    };
    ASSERT_TRUE(write_header(fd, IndexHeader{entries.size(), 77, IndexAlgo::kXxh3}).ok());
    ASSERT_TRUE(write_entries(fd, entries.data(), entries.size()).ok());
    ASSERT_TRUE(append_entry(fd, 42).ok());
    // Appending leaves the header's count alone, so it is written separately. The vector still
    // holds 40000 values here, hence the + 1; 42 joins it afterwards for the comparison.
    ASSERT_TRUE(write_counts(fd, entries.size() + 1, 78).ok());
    entries.push_back(42);
    auto header = read_header(fd);
    ASSERT_TRUE(header.ok() && header->has_value());
    EXPECT_EQ((*header)->count, entries.size());
    EXPECT_EQ((*header)->bytes, 78u);
    auto read = read_entries(fd);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, entries);
  }
}

TEST_F(HashIdx, WriteThatTransfersNothingFails) {
  int fd = open_with(header_bytes(1, 0, 0, 0));
  FaultEnv env;
  // A write that returns 0 sets no error and makes no progress, so retrying it could loop forever.
  // The three calls run in list order, before the loop body checks the first status.
  env.on_write = [](int, const void*, size_t) -> std::optional<ssize_t> { return 0; };
  for (auto status : {write_header(fd, IndexHeader{}), write_counts(fd, 1, 1), append_entry(fd, 1)}) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "failed to write whole buffer");
  }
}

TEST_F(HashIdx, AppendCutsStrayBytesBackToTheLastWholeEntry) {
  // The file has 22 + 8 + 3 = 33 bytes and the position is still 0 after opening. The append must
  // find the last entry boundary itself, cut the file to 30 bytes and write there. The header's
  // count stays at 1 throughout.
  int fd = open_with(header_bytes(1, 0, 1, 5) + le64(11) + "abc");
  ASSERT_TRUE(append_entry(fd, 12).ok());
  EXPECT_EQ(contents(), header_bytes(1, 0, 1, 5) + le64(11) + le64(12));
  ASSERT_TRUE(append_entry(fd, 13).ok());
  EXPECT_EQ(contents(), header_bytes(1, 0, 1, 5) + le64(11) + le64(12) + le64(13));
}

// A part-way append leaves stray bytes; the next append in the same process
// must still start on an entry boundary.
TEST_F(HashIdx, AppendAfterAPartialAppendStaysAligned) {
  int fd = open_with(header_bytes(1, 0, 0, 0));
  {
    FaultEnv env;
    int calls = 0;
    // The first call really writes 3 bytes and the next one fails, which leaves 22 + 3 = 25 bytes.
    // The hook is gone before the second append, which must cut back to 22.
    env.on_write = [&calls](int fd, const void* buf, size_t) -> std::optional<ssize_t> {
      if (++calls == 1) return ::write(fd, buf, 3);
      errno = ENOSPC;
      return -1;
    };
    auto failed = append_entry(fd, 0x1111111111111111ULL);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), toolkit::os_error_text(ENOSPC));
  }
  EXPECT_EQ(contents().size(), 25u);
  ASSERT_TRUE(append_entry(fd, 5).ok());
  EXPECT_EQ(contents(), header_bytes(1, 0, 0, 0) + le64(5));
}

class Rebuild : public ::testing::Test {
 protected:
  // Expected values come from hash64 itself, so these tests check how content is split into lines,
  // not the digests.
  std::vector<uint64_t> hashes(std::initializer_list<std::string_view> lines) {
    std::vector<uint64_t> out;
    for (auto line : lines) out.push_back(hash64(IndexAlgo::kXxh3, line));
    return out;
  }
  ScratchDir dir_;
};

TEST_F(Rebuild, OneEntryPerLine) {
  // A line ends at LF, and one CR just before that LF is dropped with it. So "a\r\r\n" keeps one
  // CR, and "a\r" without LF keeps its own. Blank lines count, but a final LF does not start
  // another line. content_size counts raw bytes, terminators included: 6 for "a\nb\r\nc".
  const std::pair<std::string, std::vector<uint64_t>> cases[] = {
      {"", {}},
      {"a\nb\r\nc", hashes({"a", "b", "c"})},
      {"a\n\nb\n", hashes({"a", "", "b"})},
      {"a\r", hashes({"a\r"})},
      {"a\r\r\n", hashes({"a\r"})},
      {"\n", hashes({""})},
      {std::string(20000, 'x') + "\ny", hashes({std::string(20000, 'x'), "y"})},
  };
  std::string path = dir_.path("content");
  for (const auto& [content, expected] : cases) {
    write_file(path, content);
    auto rebuilt = rebuild_entries(path, IndexAlgo::kXxh3);
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_EQ(rebuilt->entries, expected);
    EXPECT_EQ(rebuilt->content_size, content.size());
  }
}

TEST_F(Rebuild, UsesTheGivenAlgorithm) {
  std::string path = dir_.path("content");
  write_file(path, "row\n");
  auto rebuilt = rebuild_entries(path, IndexAlgo::kBlake2b64);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt->entries, std::vector<uint64_t>{hash64(IndexAlgo::kBlake2b64, "row")});
}

// An absent file is an ok result with size 0, unlike the EACCES failure in the next test.
TEST_F(Rebuild, MissingContentGivesNothing) {
  auto rebuilt = rebuild_entries(dir_.path("absent"), IndexAlgo::kXxh3);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_TRUE(rebuilt->entries.empty());
  EXPECT_EQ(rebuilt->content_size, 0u);
}

TEST_F(Rebuild, Failures) {
  std::string path = dir_.path("content");
  // The first line is valid, but the bad bytes in the second fail the whole rebuild instead of
  // giving a partial list.
  write_file(path, "ok\n\xff\xfe\n");
  auto bad = rebuild_entries(path, IndexAlgo::kXxh3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");

  write_file(path, "ok\n");
  FaultEnv env;
  env.on_read = [](int, void*, size_t) -> std::optional<ssize_t> {
    errno = EIO;
    return -1;
  };
  auto unreadable = rebuild_entries(path, IndexAlgo::kXxh3);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), toolkit::os_error_text(EIO));

  // Without the read hook, the open failure is the only fault left to report.
  env.on_read = nullptr;
  env.on_open = [](const char*, int) -> std::optional<int> {
    errno = EACCES;
    return -1;
  };
  auto unopenable = rebuild_entries(path, IndexAlgo::kXxh3);
  ASSERT_FALSE(unopenable.ok());
  EXPECT_EQ(unopenable.error().message(), toolkit::os_error_text(EACCES));
}

}  // namespace
