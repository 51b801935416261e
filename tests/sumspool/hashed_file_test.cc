/*
 * Drives HashedFile::open, row writing, flushing and reopening against real files in a scratch
 * directory, then compares the bytes on disk with index images built by hand. The question behind
 * most cases is whether an open may load the hash index beside the content or must reread the
 * content and write the index anew; the fixture tells the two apart by counting read-only opens of
 * the content. Rows go in as a content write followed by a hash record, and a flush brings the
 * index header up to date. Failures are injected through a FaultEnv, which acts on the calls made
 * while it exists and is not passed to the file.
 */
#include "hashed_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_env.h"
#include "hashidx.h"
#include "test_files.h"
#include "toolkit/json.h"

namespace {

using namespace sumspool;
using sumspool_test::FaultEnv;
using sumspool_test::in_step_index;
using sumspool_test::index_bytes;
using sumspool_test::le64;
using sumspool_test::read_file;
using sumspool_test::ScratchDir;
using sumspool_test::write_file;

// Ends each line with a newline, so {"a", "b"} gives the 4 bytes "a\nb\n" and an empty list gives
// "". Tests that need a last line without its end spell the content out instead.
std::string content_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

class HashedFileTest : public ::testing::Test {
 protected:
  HashedFileTest() : path_(dir_.path("out.ndjson")), index_path_(path_ + ".hashidx") {}

  // Opens the file, noting whether the content was read (a rebuild).
  toolkit::Result<HashedFile> open(const HashedFileOptions& options, bool truncate = false) {
    // This env lives only as long as the helper, so the returned file's later writes and flushes
    // run without the counting hook. Tests that inject faults during the open call
    // HashedFile::open directly with an env of their own.
    FaultEnv env;
    env.on_open = [this](const char* path, int flags) -> std::optional<int> {
      // Only a read-only open of the content counts; opening it for appending or opening the index
      // does not. Returning nullopt lets the real open go ahead.
      if (path == path_ && (flags & O_ACCMODE) == O_RDONLY) content_reads_++;
      return std::nullopt;
    };
    // Reset on each call, so the counter speaks of the latest open only and must be checked before
    // the next one.
    content_reads_ = 0;
    return HashedFile::open(path_, options, truncate);
  }

  // Writes one row the way the processor does.
  void write_row(HashedFile& file, const std::string& row, IndexAlgo algo = IndexAlgo::kXxh3) {
    // The line is written with its newline but hashed without it, matching what a rebuild hashes
    // for the same row. A failed ASSERT here leaves this helper only; the calling test runs on.
    ASSERT_TRUE(file.write_line(row + "\n").ok());
    ASSERT_TRUE(file.record(hash64(algo, row)).ok());
  }

  // Declared first because path_ is built from it, and index_path_ from path_. A test that
  // reassigns path_ does not move index_path_.
  ScratchDir dir_;
  std::string path_;
  std::string index_path_;
  int content_reads_ = 0;
};

TEST_F(HashedFileTest, FirstOpenCreatesEmptyContentAndA22ByteIndex) {
  // Each algorithm gets a fresh directory, so the second pass is a first open too. With no rows
  // the index is its header alone, and writing it costs exactly one fsync.
  for (IndexAlgo algo : {IndexAlgo::kXxh3, IndexAlgo::kBlake2b64}) {
    ScratchDir dir;
    std::string path = dir.path("new.ndjson");
    FaultEnv env;
    auto file = HashedFile::open(path, HashedFileOptions{.algo = algo}, false);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(env.fsyncs, 1);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(read_file(path + ".hashidx"), index_bytes(algo, 0, {}));
  }
}

TEST_F(HashedFileTest, CleanCloseIsAcceptedOnReopen) {
  {
    auto file = open({});
    ASSERT_TRUE(file.ok());
    write_row(*file, "a");
    write_row(*file, "b");
    ASSERT_TRUE(file->flush_and_sync().ok());
  }
  // The header must record 4 content bytes and 2 entries, the same figures the reopened file
  // reports below without having read the content.
  EXPECT_EQ(read_file(index_path_), in_step_index({"a", "b"}));
  auto reopened = open({});
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(content_reads_, 0);
  EXPECT_TRUE(reopened->holds(hash64(IndexAlgo::kXxh3, "a")));
  EXPECT_TRUE(reopened->holds(hash64(IndexAlgo::kXxh3, "b")));
  EXPECT_EQ(reopened->entry_count(), 2u);
  EXPECT_EQ(reopened->content_bytes(), 4u);
}

// What a restart finds on disk, and whether it trusts the index.
TEST_F(HashedFileTest, RestartAcceptsOnlyAnIndexInStep) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> index;  // none: no index file
    bool accepted;
  };
  const std::string ab = content_of({"a", "b"});
  const std::string ab_index = in_step_index({"a", "b"});
  // The index for "a\nb\n" is a 22-byte header and two 8-byte entries, 38 bytes. Three stray bytes
  // make 41, still two whole entries, so it is accepted. A third whole entry, or cutting one off
  // to leave 30 bytes, disagrees with the count of 2. Growing the content to 6 bytes, or emptying
  // it, disagrees with the recorded length of 4.
  const Case cases[] = {
      {"in step", ab, ab_index, true},
      {"in step with a partial entry", ab, ab_index + "xyz", true},
      {"no index", ab, std::nullopt, false},
      {"content grew", ab + "c\n", ab_index, false},
      {"entries beyond count", ab, ab_index + le64(hash64(IndexAlgo::kXxh3, "c")), false},
      {"count beyond entries", ab, ab_index.substr(0, ab_index.size() - 8), false},
      {"other algorithm", ab, in_step_index({"a", "b"}, IndexAlgo::kBlake2b64), false},
      {"bad magic", ab, "KWBY" + ab_index.substr(4), false},
      {"short header", ab, ab_index.substr(0, 21), false},
      {"content deleted", "", ab_index, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path_, c.content);
    ::unlink(index_path_.c_str());
    if (c.index) write_file(index_path_, *c.index);
    {
      auto file = open({});
      ASSERT_TRUE(file.ok()) << file.error().message();
      EXPECT_EQ(content_reads_ == 0, c.accepted);
      std::vector<std::string> lines;
      // Relies on the content being empty or ending in a newline: without one, find returns npos,
      // end + 1 wraps to 0 and the loop starts over without end.
      for (size_t start = 0; start < c.content.size();) {
        size_t end = c.content.find('\n', start);
        lines.push_back(c.content.substr(start, end - start));
        start = end + 1;
      }
      for (const auto& line : lines) EXPECT_TRUE(file->holds(hash64(IndexAlgo::kXxh3, line)));
      EXPECT_EQ(file->entry_count(), lines.size());
      EXPECT_EQ(file->content_bytes(), c.content.size());
      // Read while the file is still open and unflushed, so a rebuild must have put the complete
      // index on disk before the open returned.
      if (!c.accepted) {
        EXPECT_EQ(read_file(index_path_), in_step_index(lines));
      }
    }
  }
}

// An index too large for one read and for the cache, with repeated lines:
// accepted or rebuilt, the set holds every line and the count every entry.
TEST_F(HashedFileTest, LargeIndexLoadsEveryEntry) {
  std::vector<std::string> lines;
  // Lines "0" to "69999" occur twice, giving 200000 entries but 130000 distinct hashes. The index
  // takes 22 + 200000 * 8 = 1600022 bytes.
  for (int i = 0; i < 200000; ++i) lines.push_back(std::to_string(i % 130000));
  write_file(path_, content_of(lines));
  write_file(index_path_, in_step_index(lines));
  for (bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "rebuilt");
    if (!accepted) ::unlink(index_path_.c_str());
    auto file = open({});
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(content_reads_ == 0, accepted);
    EXPECT_EQ(file->entry_count(), lines.size());
    for (int i = 0; i < 130000; ++i) ASSERT_TRUE(file->holds(hash64(IndexAlgo::kXxh3, std::to_string(i))));
    EXPECT_FALSE(file->holds(hash64(IndexAlgo::kXxh3, "130000")));
  }
}

// A missing content file counts as zero bytes long, which agrees with an index that records no
// content and no entries.
TEST_F(HashedFileTest, DeletedContentWithAnEmptyIndexIsAccepted) {
  write_file(index_path_, in_step_index({}));
  auto file = open({});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(content_reads_, 0);
  EXPECT_EQ(read_file(path_), "");
}

// The content length and count agree here; the algorithm alone forces the reread. Hashes of the
// old algorithm must not linger in the set.
TEST_F(HashedFileTest, RebuildSwitchesTheIndexToTheConfiguredAlgorithm) {
  write_file(path_, content_of({"a"}));
  write_file(index_path_, in_step_index({"a"}, IndexAlgo::kXxh3));
  auto file = open(HashedFileOptions{.algo = IndexAlgo::kBlake2b64});
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->holds(hash64(IndexAlgo::kBlake2b64, "a")));
  EXPECT_FALSE(file->holds(hash64(IndexAlgo::kXxh3, "a")));
  EXPECT_EQ(read_file(index_path_), in_step_index({"a"}, IndexAlgo::kBlake2b64));
}

TEST_F(HashedFileTest, RepeatedLinesKeepBothEntries) {
  write_file(path_, content_of({"x", "y", "x"}));
  {
    auto file = open({});
    ASSERT_TRUE(file.ok());
    // The count is of entries, not distinct hashes: "x" is in the set once but counts twice.
    // Collapsing repeats would make the index differ from the one expected after the flush.
    EXPECT_EQ(file->entry_count(), 3u);
    ASSERT_TRUE(file->flush_and_sync().ok());
  }
  EXPECT_EQ(read_file(index_path_), in_step_index({"x", "y", "x"}));
  auto reopened = open({});
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(content_reads_, 0);
  EXPECT_EQ(reopened->entry_count(), 3u);
}

TEST_F(HashedFileTest, TruncateEmptiesContentAndIndex) {
  write_file(path_, content_of({"a"}));
  write_file(index_path_, in_step_index({"a"}));
  auto file = open({}, /*truncate=*/true);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(read_file(path_), "");
  EXPECT_EQ(read_file(index_path_), in_step_index({}));
  EXPECT_FALSE(file->holds(hash64(IndexAlgo::kXxh3, "a")));
}

TEST_F(HashedFileTest, WithoutSidecarNoIndexIsTouchedAndEveryOpenRereads) {
  write_file(path_, content_of({"a"}));
  // Describes a different line from the content's, so using it by mistake would show up as "a"
  // missing from the set.
  const std::string stale = in_step_index({"zzz"});
  write_file(index_path_, stale);
  for (int round = 0; round < 2; ++round) {
    auto file = open(HashedFileOptions{.sidecar = false});
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(content_reads_, 1);
    EXPECT_FALSE(file->has_index());
    EXPECT_TRUE(file->holds(hash64(IndexAlgo::kXxh3, "a")));
    write_row(*file, "b" + std::to_string(round));
  }
  EXPECT_EQ(read_file(index_path_), stale);
  // No flush is called in the loop, so dropping the file must itself write out the row.
  EXPECT_EQ(read_file(path_), "a\nb0\nb1\n");

  ::unlink(index_path_.c_str());
  auto file = open(HashedFileOptions{.sidecar = false});
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(std::filesystem::exists(index_path_));
}

TEST_F(HashedFileTest, NonUtf8ContentIsAppendableUntilARebuildIsNeeded) {
  const std::string content = "\xff\xfe\n";
  write_file(path_, content);
  // In step with the 3 content bytes, so the first open accepts it and never has to decode them.
  // Writing "ok" grows the content to 6 bytes while the header still says 3; the second open must
  // therefore rebuild, and that is where the text is found not to be UTF-8.
  write_file(index_path_, index_bytes(IndexAlgo::kXxh3, content.size(), {"\xff\xfe"}));
  {
    auto file = open({});
    ASSERT_TRUE(file.ok());
    write_row(*file, "ok");
  }  // dropped without a flush: the counts stay behind
  auto file = open({});
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), "stream did not contain valid UTF-8");
}

TEST_F(HashedFileTest, MissingParentWithoutMkdirFails) {
  path_ = dir_.path("missing/out.ndjson");
  auto file = open(HashedFileOptions{.mkdir = false});
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), toolkit::os_error_text(ENOENT));

  auto made = open(HashedFileOptions{.mkdir = true});
  ASSERT_TRUE(made.ok());
  // Built from path_ because index_path_ still names the index of the original path.
  EXPECT_TRUE(std::filesystem::exists(path_ + ".hashidx"));
}

TEST_F(HashedFileTest, RebuildWithHashFieldHashesTheFieldOfNdjsonObjects) {
  write_file(path_, "{\"id\":\"5\",\"v\":1}\n{\"id\":[1,2]}\n{\"other\":1}\nnot json\n");
  auto file = open(HashedFileOptions{.rebuild_field = std::string("id")});
  ASSERT_TRUE(file.ok());
  // A string field is hashed by its contents without quotes, an array by its JSON text. An object
  // lacking the field and a line that is not JSON are hashed whole.
  for (std::string_view expected : {"5", "[1,2]", "{\"other\":1}", "not json"}) {
    EXPECT_TRUE(file->holds(hash64(IndexAlgo::kXxh3, expected))) << expected;
  }
  EXPECT_FALSE(file->holds(hash64(IndexAlgo::kXxh3, "{\"id\":\"5\",\"v\":1}")));
}

// A row cut short (a crash in the middle of a write) must not swallow the
// next row: the next row starts on a line of its own.
TEST_F(HashedFileTest, ContentEndingMidLineGetsALineEndBeforeTheNextRow) {
  write_file(path_, "a\n{\"half");
  {
    auto file = open({});
    ASSERT_TRUE(file.ok());
    write_row(*file, "b");
    write_row(*file, "c");
    ASSERT_TRUE(file->flush_and_sync().ok());
    // The length must include the newline added after the fragment: 8 bytes at first, 1 for that
    // newline and 2 for each row make 13. Were it left out, the recorded length would be 12 and
    // the reopen below would reread the content.
    EXPECT_EQ(file->content_bytes(), read_file(path_).size());
  }
  EXPECT_EQ(read_file(path_), "a\n{\"half\nb\nc\n");
  auto reopened = open({});
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(content_reads_, 0);
}

// Once the next row ends a fragment's line, the index says what a rebuild
// of the content says: a fragment that ends in CR is read without it then.
// The same whether the open that writes the row rebuilt the index or
// accepted it, and under hash_field.
TEST_F(HashedFileTest, EndingAFragmentLeavesTheIndexAFreshRebuildGives) {
  struct Case {
    std::string content;
    std::vector<std::string> held;      // lines whose hash the set holds after the row
    std::vector<std::string> not_held;  // and those it must not
  };
  // In "x\r\r\nx\r" the first line loses one CR with its newline and reads "x\r"; the unfinished
  // last line also reads "x\r" until the row ends it, then "x". Only one of the two equal entries
  // may change. The JSON case lists nothing as not held because, by field, the text with and
  // without its CR gives the same hash.
  const Case cases[] = {
      {"x", {"x", "r"}, {}},
      {"x\r", {"x", "r"}, {"x\r"}},
      {"p\nx\r", {"p", "x", "r"}, {"x\r"}},
      // Another line is that fragment read with its CR: its entry stays.
      {"x\r\r\nx\r", {"x\r", "x", "r"}, {}},
      // A CR after JSON is blank space to the field's reader.
      {"{\"id\":\"x\"}\r", {"{\"id\":\"x\"}", "r"}, {}},
  };
  for (const auto& c : cases) {
    for (bool accepted : {false, true}) {
      for (bool by_field : {false, true}) {
        SCOPED_TRACE(testing::Message() << "content " << testing::PrintToString(c.content)
                                        << (accepted ? ", index accepted" : ", index rebuilt")
                                        << (by_field ? ", hash_field" : ""));
        HashedFileOptions options;
        if (by_field) options.rebuild_field = std::string("id");
        const std::string row = by_field ? "{\"id\":\"r\"}" : "r";
        // A rebuild's entry for a line: under hash_field, the field of a
        // line that is an object holding it.
        auto line_hash = [&](const std::string& line) {
          auto parsed = toolkit::parse_json(line);
          const toolkit::Value* id = by_field && parsed.ok() ? parsed->get("id") : nullptr;
          // The hash input may be a view into scratch or the parsed value, so it is hashed in the
          // return expression, while both are still alive.
          std::string scratch;
          return hash64(IndexAlgo::kXxh3, id != nullptr ? field_hash_input(*id, scratch) : std::string_view(line));
        };
        write_file(path_, c.content);
        ::unlink(index_path_.c_str());
        if (accepted) {
          auto first = open(options);  // rebuilds; a duplicate row writes nothing
          ASSERT_TRUE(first.ok());
          ASSERT_TRUE(first->flush_and_sync().ok());
        }
        {
          auto file = open(options);
          ASSERT_TRUE(file.ok()) << file.error().message();
          EXPECT_EQ(content_reads_ == 0, accepted);
          // write_row won't do here: it records the hash of the whole row, whereas under
          // hash_field the entry must be that of "r".
          ASSERT_TRUE(file->write_line(row + "\n").ok());
          ASSERT_TRUE(file->record(line_hash(row)).ok());
          for (const auto& line : c.held) EXPECT_TRUE(file->holds(line_hash(line))) << line;
          for (const auto& line : c.not_held) EXPECT_FALSE(file->holds(line_hash(line))) << line;
          ASSERT_TRUE(file->flush_and_sync().ok());
        }
        EXPECT_EQ(read_file(path_), c.content + "\n" + row + "\n");
        // Saved before the index is deleted; the open that follows has to rebuild from the
        // content, and the two images must match byte for byte, entry order and header included.
        const std::string left = read_file(index_path_);
        ::unlink(index_path_.c_str());
        ASSERT_TRUE(open(options).ok());
        EXPECT_EQ(left, read_file(index_path_));
      }
    }
  }
}

// Without its last byte the open cannot tell where the next row starts.
TEST_F(HashedFileTest, UnreadableContentEndFailsTheOpen) {
  write_file(path_, "a\nb");
  FaultEnv env;
  env.on_pread = [](int, void*, size_t, off_t) -> std::optional<ssize_t> {
    errno = EIO;
    return -1;
  };
  auto file = HashedFile::open(path_, {}, false);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), toolkit::os_error_text(EIO));
}

// A row too large for the buffer goes to the file in one write of its own;
// when that write stops part-way, the row's start is a fragment, and the
// next row must not be glued to it.
TEST_F(HashedFileTest, ARowCutShortByAFailedWriteGetsALineEnd) {
  auto file = open({});
  ASSERT_TRUE(file.ok());
  write_row(*file, "a");
  const std::string big(10000, 'b');
  {
    FaultEnv env;
    bool cut = false;
    // The write of 10001 bytes is the first not let through: 4096 bytes reach the file and the
    // attempt at the other 5905 fails. From then on every write fails until the env goes out of
    // scope, so the row "c" is written normally.
    env.on_write = [&](int fd, const void* buf, size_t n) -> std::optional<ssize_t> {
      if (cut) {
        errno = ENOSPC;
        return -1;
      }
      if (n < big.size()) return std::nullopt;  // the buffered "a\n"
      cut = true;
      return ::write(fd, buf, 4096);
    };
    EXPECT_FALSE(file->write_line(big + "\n").ok());
  }
  write_row(*file, "c");
  ASSERT_TRUE(file->flush_and_sync().ok());
  EXPECT_EQ(read_file(path_), "a\n" + big.substr(0, 4096) + "\nc\n");
}

TEST_F(HashedFileTest, IndexAppendFailureRecordsNothing) {
  auto file = open({});
  ASSERT_TRUE(file.ok());
  // Written before the fault is in force, so the failing call is the index append made by record.
  // The row stays counted in content_bytes, but its hash must not enter the set, or a retry would
  // be taken for a duplicate.
  ASSERT_TRUE(file->write_line("a\n").ok());
  {
    FaultEnv env;
    env.on_write = [](int, const void*, size_t) -> std::optional<ssize_t> {
      errno = ENOSPC;
      return -1;
    };
    auto recorded = file->record(hash64(IndexAlgo::kXxh3, "a"));
    ASSERT_FALSE(recorded.ok());
    EXPECT_EQ(recorded.message(), toolkit::os_error_text(ENOSPC));
  }
  EXPECT_FALSE(file->holds(hash64(IndexAlgo::kXxh3, "a")));
  EXPECT_EQ(file->entry_count(), 0u);
  EXPECT_EQ(file->content_bytes(), 2u);
}

TEST_F(HashedFileTest, FlushStopsAtTheFirstFailure) {
  auto file = open({});
  ASSERT_TRUE(file.ok());
  write_row(*file, "a");
  // The state after record and before a flush: the entry is already appended, while the header
  // still says no content and no entries. A restart at this point would reject the index.
  const std::string ahead = index_bytes(IndexAlgo::kXxh3, 0, {}) + le64(hash64(IndexAlgo::kXxh3, "a"));
  FaultEnv env;
  env.on_write = [](int, const void*, size_t) -> std::optional<ssize_t> {
    errno = EIO;
    return -1;
  };
  auto flushed = file->flush_and_sync();
  ASSERT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.message(), toolkit::os_error_text(EIO));
  EXPECT_EQ(env.fsyncs, 0);
  EXPECT_EQ(read_file(index_path_), ahead);  // counts not rewritten

  // The failed flush must have kept the buffered row, as this second one still writes it. Here the
  // writes succeed and only the sync fails, so both files hold their new bytes although the call
  // reports an error.
  env.on_write = nullptr;
  env.on_fsync = [](int) -> std::optional<int> {
    errno = EIO;
    return -1;
  };
  EXPECT_FALSE(file->flush_and_sync().ok());
  EXPECT_EQ(read_file(path_), "a\n");
  EXPECT_EQ(read_file(index_path_), in_step_index({"a"}));
}

// With no index present the open has to write one, and a failed fsync of it is an error of the
// open rather than something left for a later flush.
TEST_F(HashedFileTest, FailedRebuildWriteFailsTheOpen) {
  write_file(path_, content_of({"a"}));
  FaultEnv env;
  env.on_fsync = [](int) -> std::optional<int> {
    errno = EIO;
    return -1;
  };
  auto file = HashedFile::open(path_, {}, false);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), toolkit::os_error_text(EIO));
}

}  // namespace
