// The process-wide processor as the run loop calls it, with system calls
// that throw: a call that throws while it holds the state lock must leave
// later items and the closing step working.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fault_env.h"
#include "hashidx.h"
#include "processor.h"
#include "test_files.h"
#include "toolkit/json.h"

namespace {

using sumspool_test::FaultEnv;
using sumspool_test::read_file;
using sumspool_test::ScratchDir;
using toolkit::Value;

class NullWriter : public toolkit::Writer {
 public:
  toolkit::Status write(std::string_view) override { return toolkit::Status::Ok(); }
  toolkit::Status flush() override { return toolkit::Status::Ok(); }
};

TEST(ThrowingProcessor, LaterItemsAndTheClosingStepCarryOn) {
  ScratchDir dir;
  const std::string a = dir.path("a"), b = dir.path("b");
  const Value settings = *toolkit::parse_json(R"({"flush_every":100})");
  FaultEnv env;
  bool throw_on_open = false, throw_on_append = false;
  std::string err;
  env.on_open = [&](const char*, int) -> std::optional<int> {
    if (!throw_on_open) return std::nullopt;
    throw_on_open = false;
    throw std::runtime_error("open blew up");
  };
  env.on_write = [&](int fd, const void* buf, size_t n) -> std::optional<ssize_t> {
    if (fd == 2) {
      err.append(static_cast<const char*>(buf), n);
      return n;
    }
    if (!throw_on_append || n != 8) return std::nullopt;
    throw_on_append = false;
    throw std::runtime_error("append blew up");
  };

  toolkit::StateStore store;
  toolkit::WorkQueue queue;
  NullWriter out, records;
  auto feed = [&](const std::string& file, int row) {
    toolkit::Context ctx("", "", {}, store, queue, out, records);
    toolkit::Map item;
    item.insert("file", Value(file));
    item.insert("row", Value(row));
    try {
      sumspool::process(Value(std::move(item)), settings, ctx);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };

  EXPECT_TRUE(feed(a, 1));
  throw_on_open = true;
  EXPECT_FALSE(feed(b, 2));
  EXPECT_TRUE(feed(b, 2));
  throw_on_append = true;
  EXPECT_FALSE(feed(a, 3));
  EXPECT_TRUE(feed(a, 4));
  EXPECT_TRUE(feed(a, 1));  // a duplicate still

  sumspool::shut_down();
  EXPECT_NE(err.find("sumspool: shutdown stats ["), std::string::npos) << err;
  EXPECT_NE(err.find("a\\\", 2, 1)"), std::string::npos) << err;
  EXPECT_EQ(read_file(a), "1\n3\n4\n");
  EXPECT_EQ(read_file(b), "2\n");
  // Both indexes were closed with their counts: the header vouches for
  // exactly the entries that follow and for the whole content.
  const std::string index = read_file(a + ".hashidx");
  ASSERT_EQ(index.size(), sumspool::hashidx::kHeaderSize + 2 * 8);
  EXPECT_EQ(static_cast<uint8_t>(index[6]), 2);
  EXPECT_EQ(static_cast<uint8_t>(index[14]), 6);
}

}  // namespace
