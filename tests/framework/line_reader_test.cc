#include "toolkit/line_reader.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_budget.h"
#include "sys_fakes.h"

namespace {

using Unfit = toolkit::LineReader::LinesThatDoNotFit;

// The lines read from `input`, fed through a pipe 7 bytes at a time; a
// dropped line shows as "<dropped N>". With `room` set, the reader may hold
// only that many more bytes while it reads.
std::vector<std::string> read_lines(const std::string& input, size_t buffer_size, size_t room = 0) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  std::thread feeder([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(p[1], input.data() + done, std::min<size_t>(7, input.size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(p[1]);
  });
  toolkit::LineReader reader(p[0], buffer_size, room != 0 ? Unfit::kDrop : Unfit::kThrow);
  std::vector<std::string> lines;
  lines.reserve(16);
  std::string_view line;
  toolkit::Error error;
  if (room != 0) test_support::set_allocation_budget(test_support::allocated_bytes() + room);
  for (;;) {
    toolkit::LineReader::Outcome outcome = reader.next(line, error);
    if (outcome == toolkit::LineReader::Outcome::kLine)
      lines.emplace_back(line);
    else if (outcome == toolkit::LineReader::Outcome::kDropped)
      lines.push_back("<dropped " + std::to_string(reader.dropped_length()) + ">");
    else
      break;
  }
  test_support::set_allocation_budget(0);
  feeder.join();
  close(p[0]);
  return lines;
}

TEST(LineReader, SplitsAtLineFeedsWhateverTheBufferSize) {
  const std::string input = "a\n\nbb\r\n" + std::string(100, 'x') + "\nlast\r";
  const std::vector<std::string> expected = {"a\n", "\n", "bb\r\n", std::string(100, 'x') + "\n", "last\r"};
  // For most of these sizes the line of 100 characters is longer than the buffer.
  for (size_t size : {1, 2, 3, 8, 64, 8192}) EXPECT_EQ(read_lines(input, size), expected) << size;
  EXPECT_TRUE(read_lines("", 8).empty());
  EXPECT_EQ(read_lines("x\n", 8), std::vector<std::string>{"x\n"});
}

// A line that outgrows the memory left is skipped to its end and counted,
// wherever the buffer boundaries fall, and the lines around it come through.
TEST(LineReader, LineThatDoesNotFitIsDroppedAndCounted) {
  const std::string big(10000, 'x');  // more than the largest buffer
  const std::string input = "a\n" + big + "\nbc\n" + big + "\r\n\n" + big + "y";  // the last without LF
  const std::vector<std::string> expected = {"a\n", "<dropped 10000>", "bc\n", "<dropped 10001>", "\n",
                                             "<dropped 10001>"};
  for (size_t size : {1, 2, 7, 64, 8192}) EXPECT_EQ(read_lines(input, size, 3000), expected) << size;
}

TEST(LineReader, StripLineEnd) {
  EXPECT_EQ(toolkit::strip_line_end("a\r\n"), "a");
  // Only one carriage return goes, and only together with a line feed: "a\r" alone stays whole.
  EXPECT_EQ(toolkit::strip_line_end("a\r\r\n"), "a\r");
  EXPECT_EQ(toolkit::strip_line_end("a\r"), "a\r");
  EXPECT_EQ(toolkit::strip_line_end("\n"), "");
}

TEST(LineReader, ReadErrorIsReported) {
  test_fakes::ScriptedEnv env;
  int calls = 0;
  env.on_read = [&](int, void* buf, size_t) -> std::optional<ssize_t> {
    ++calls;
    if (calls == 1) {
      std::memcpy(buf, "ok\npart", 7);
      return 7;
    }
    if (calls == 2) {
      errno = EINTR;  // retried
      return -1;
    }
    errno = EIO;
    return -1;
  };
  toolkit::LineReader reader(42, 64);
  std::string_view line;
  toolkit::Error error;
  ASSERT_EQ(reader.next(line, error), toolkit::LineReader::Outcome::kLine);
  EXPECT_EQ(line, "ok\n");
  // "part" had arrived without a line feed; it is not handed out as a last line when the read
  // fails.
  ASSERT_EQ(reader.next(line, error), toolkit::LineReader::Outcome::kError);
  EXPECT_EQ(error.os_code(), EIO);
  EXPECT_EQ(calls, 3);
}

}  // namespace
