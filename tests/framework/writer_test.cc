/*
 * Pins down when toolkit::FdWriter passes bytes on to write and what it holds back when a call
 * fails. The on_write hook of a ScriptedEnv sees each buffer and chooses the result of the call.
 * The tests then compare the call sizes, the bytes carried and what buffered() says afterwards.
 * Together they describe a buffer of 8192 bytes that is emptied before a piece that does not fit,
 * and a failure that leaves just the unaccepted bytes for the next call.
 */
#include "toolkit/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys_fakes.h"

namespace {

// Records the size of every write call that reaches the file.
struct WriteLog {
  test_fakes::ScriptedEnv env;
  std::vector<size_t> sizes;
  std::string bytes;
  WriteLog() {
    // The hook accepts all n bytes, so no call seen here is the rest of a short write. It captures
    // this, so a WriteLog must stay where it was built: a copy's hook would still fill the first
    // object.
    env.on_write = [this](int, const void* buf, size_t n) -> std::optional<ssize_t> {
      sizes.push_back(n);
      bytes.append(static_cast<const char*>(buf), n);
      return static_cast<ssize_t>(n);
    };
  }
};

TEST(FdWriter, PiecesNeverStraddleTwoWrites) {
  WriteLog log;
  toolkit::FdWriter w(99);
  // 5000 + 4000 is more than the 8192 bytes of the buffer, and c alone is larger than the buffer,
  // so it can never be held whole.
  std::string a(5000, 'a'), b(4000, 'b'), c(9000, 'c'), d(10, 'd');
  ASSERT_TRUE(w.write(a).ok());
  EXPECT_TRUE(log.sizes.empty());
  ASSERT_TRUE(w.write(b).ok());  // does not fit: a goes out first, b waits
  ASSERT_TRUE(w.write(c).ok());  // b goes out, then c by itself
  ASSERT_TRUE(w.write(d).ok());
  ASSERT_TRUE(w.flush().ok());
  // Filling the buffer to its end would give a first call of 8192 bytes and cut b in two.
  EXPECT_EQ(log.sizes, (std::vector<size_t>{5000, 4000, 9000, 10}));
  EXPECT_EQ(log.bytes, a + b + c + d);
}

// Pieces given in parts must make the same write calls, of the same bytes,
// as the joined piece: around the buffer's end and its size, where a part
// boundary would otherwise become a write boundary.
TEST(FdWriter, JoinedPartsWriteAsTheirJoinedPiece) {
  // With 100 bytes waiting, n = 8091 plus the newline makes 8192 and just fits, while n = 8092
  // makes 8193 and forces the waiting bytes out first. With nothing waiting, 8191 plus the newline
  // reaches the buffer's size by itself.
  const size_t sizes[] = {0, 1, 60, 4095, 8000, 8091, 8092, 8093, 8191, 8192, 9000};
  for (size_t before : {size_t{0}, size_t{100}, size_t{8191}}) {
    for (size_t n : sizes) {
      // Cuts at 0 and n leave one part empty; n / 3 falls inside the piece once n is at least 3.
      for (size_t cut : {size_t{0}, n / 3, n}) {
        SCOPED_TRACE(testing::Message() << before << " " << n << " " << cut);
        const std::string head(before, 'h');
        std::string piece;
        for (size_t i = 0; i < n; ++i) piece += static_cast<char>('a' + i % 26);
        WriteLog joined_log;
        {
          toolkit::FdWriter w(99);
          ASSERT_TRUE(w.write(head).ok());
          ASSERT_TRUE(w.write(piece + "\n").ok());
          ASSERT_TRUE(w.write("tail").ok());
          ASSERT_TRUE(w.flush().ok());
        }
        // Copied before the log is cleared, because the second writer records into the same log.
        const std::vector<size_t> want_sizes = joined_log.sizes;
        const std::string want_bytes = joined_log.bytes;
        joined_log.sizes.clear();
        joined_log.bytes.clear();
        toolkit::FdWriter w(99);
        ASSERT_TRUE(w.write(head).ok());
        ASSERT_TRUE(w.write_joined(std::string_view(piece).substr(0, cut), std::string_view(piece).substr(cut), "\n").ok());
        ASSERT_TRUE(w.write_joined("tail", {}).ok());
        ASSERT_TRUE(w.flush().ok());
        EXPECT_EQ(joined_log.sizes, want_sizes);
        EXPECT_EQ(joined_log.bytes, want_bytes);
      }
    }
  }
}

TEST(FdWriter, ExactlyFullBufferIsWrittenWhole) {
  WriteLog log;
  toolkit::FdWriter w(99);
  ASSERT_TRUE(w.write(std::string(100, 'x')).ok());
  ASSERT_TRUE(w.write(std::string(8192, 'y')).ok());
  // No flush() has been called: a piece as large as the whole buffer goes straight out once the
  // 100 waiting bytes have left.
  EXPECT_EQ(log.sizes, (std::vector<size_t>{100, 8192}));
  ASSERT_TRUE(w.write(std::string(8092, 'z')).ok());
  ASSERT_TRUE(w.write(std::string(100, 'w')).ok());  // fills the buffer exactly
  // 8092 + 100 is exactly 8192, which still fits, so both pieces wait.
  EXPECT_EQ(w.buffered(), 8192u);
}

TEST(FdWriter, FailedFlushKeepsUnwrittenBytes) {
  test_fakes::ScriptedEnv env;
  std::string written;
  int calls = 0;
  env.on_write = [&](int, const void* buf, size_t n) -> std::optional<ssize_t> {
    ++calls;
    if (calls == 1) {  // a short write, then an error
      written.append(static_cast<const char*>(buf), 3);
      return 3;
    }
    if (calls == 2) {
      errno = ENOSPC;
      return -1;
    }
    written.append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  };
  toolkit::FdWriter w(99);
  ASSERT_TRUE(w.write("abcdef").ok());
  toolkit::Status s = w.flush();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().os_code(), ENOSPC);
  EXPECT_NE(s.message().find("(os error 28)"), std::string::npos);
  // Only "def" is left. Had the buffer kept all six bytes, the second flush would send "abc"
  // twice.
  EXPECT_EQ(w.buffered(), 3u);
  ASSERT_TRUE(w.flush().ok());
  EXPECT_EQ(written, "abcdef");
}

TEST(FdWriter, WriteFlushedMakesTheCallsOfWriteThenFlush) {
  WriteLog log;
  toolkit::FdWriter w(99);
  const std::string line(100, 'l'), big(9000, 'b');
  ASSERT_TRUE(w.write_flushed(line).ok());
  ASSERT_TRUE(w.write_flushed(big).ok());
  ASSERT_TRUE(w.write_flushed(std::string(8191, 'f')).ok());
  // Each piece leaves in one call, even the 8191 bytes that write() alone could have kept waiting.
  EXPECT_EQ(log.sizes, (std::vector<size_t>{100, 9000, 8191}));
  EXPECT_EQ(w.buffered(), 0u);
}

TEST(FdWriter, WriteFlushedKeepsWhatAFailureLeftUnwritten) {
  test_fakes::ScriptedEnv env;
  std::string written;
  std::vector<size_t> sizes;
  int calls = 0;
  env.on_write = [&](int, const void* buf, size_t n) -> std::optional<ssize_t> {
    ++calls;
    if (calls == 1) {  // a short write, then an error
      written.append(static_cast<const char*>(buf), 3);
      return 3;
    }
    if (calls == 2) {
      errno = EAGAIN;
      return -1;
    }
    sizes.push_back(n);
    written.append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  };
  toolkit::FdWriter w(99);
  toolkit::Status s = w.write_flushed("first\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().os_code(), EAGAIN);
  EXPECT_EQ(w.buffered(), 3u);
  // The rest goes out before the next line, in one call with it.
  ASSERT_TRUE(w.write_flushed("second\n").ok());
  // Three bytes left of the first line plus the seven of "second\n" make 10.
  EXPECT_EQ(sizes, (std::vector<size_t>{10}));
  EXPECT_EQ(written, "first\nsecond\n");
  EXPECT_EQ(w.buffered(), 0u);
}

TEST(FdWriter, WriteThatTransfersNothingFails) {
  test_fakes::ScriptedEnv env;
  // A result of 0 sets no errno but moves nothing forward; trying again could loop without end, so
  // it has to count as a failure.
  env.on_write = [](int, const void*, size_t) -> std::optional<ssize_t> { return 0; };
  toolkit::FdWriter w(99);
  ASSERT_TRUE(w.write("x").ok());
  toolkit::Status s = w.flush();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "failed to write whole buffer");
}

TEST(FdWriter, WriteFlushedGoesOnFromWhatEveryFirstCallGives) {
  // The results of the calls in turn: -EINTR is an interrupted call, other
  // negatives fail with that errno.
  const struct {
    std::vector<ssize_t> results;
    size_t calls;          // made for "line\n"
    const char* message;   // "" when the line went out
    // Bytes of the five in "line\n" that stay behind: results 4 and then 0 leave 1.
    size_t buffered;
  } cases[] = {
      {{5}, 1, "", 0},
      {{-EINTR, 5}, 2, "", 0},
      {{2, -EINTR, 3}, 3, "", 0},
      {{2, 1, 2}, 3, "", 0},
      {{-EPIPE}, 1, "Broken pipe (os error 32)", 5},
      {{0}, 1, "failed to write whole buffer", 5},
      {{4, 0}, 2, "failed to write whole buffer", 1},
      {{1, -EIO}, 2, "Input/output error (os error 5)", 4},
  };
  for (const auto& c : cases) {
    test_fakes::ScriptedEnv env;
    size_t calls = 0;
    env.on_write = [&](int, const void*, size_t n) -> std::optional<ssize_t> {
      // Past the end of the script a call takes everything, so a writer that calls too often still
      // ends and shows up in the call count.
      const ssize_t r = calls < c.results.size() ? c.results[calls] : static_cast<ssize_t>(n);
      ++calls;
      if (r >= 0) return r;
      errno = static_cast<int>(-r);
      return -1;
    };
    toolkit::FdWriter w(99);
    const toolkit::Status s = w.write_flushed("line\n");
    EXPECT_EQ(calls, c.calls) << c.results.size() << " " << c.message;
    EXPECT_EQ(s.ok() ? std::string() : s.message(), c.message);
    EXPECT_EQ(w.buffered(), c.buffered) << c.message;
  }
}

}  // namespace
