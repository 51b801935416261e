// spool's pooled file: the parent-directory rule, the open (modes, append or
// truncate, NUL bytes) and the write buffer, against a scratch directory.
#include "toolkit/pool_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/pool.h"
#include "toolkit/sys.h"

namespace {

namespace fs = std::filesystem;
using toolkit::OpenOpts;
using toolkit::PoolEntry;
using toolkit::Result;

// Passes every call through, recording what the tests look at, and fails
// the writes while `fail_writes` is set.
class RecordingEnv : public toolkit::sys::Env {
 public:
  // Installed on construction and removed by the destructor, so the scope of the object bounds the
  // recording. Entries a test opens must be declared after it, so that they are destroyed, and
  // write and close, while it is still in place.
  RecordingEnv() { toolkit::sys::set_env_for_testing(this); }
  ~RecordingEnv() override { toolkit::sys::set_env_for_testing(nullptr); }

  int open(const char* path, int flags, mode_t mode) override {
    ++calls;
    open_flags.push_back(flags);
    return Env::open(path, flags, mode);
  }
  int mkdir(const char* path, mode_t mode) override {
    ++calls;
    made_dirs.emplace_back(path);
    return Env::mkdir(path, mode);
  }
  ssize_t write(int fd, const void* buf, size_t count) override {
    ++calls;
    // A refused write counts in `calls` but is not added to `writes`, which holds only what was
    // passed on to the real call.
    if (fail_writes) {
      errno = ENOSPC;
      return -1;
    }
    writes.emplace_back(static_cast<const char*>(buf), count);
    return Env::write(fd, buf, count);
  }
  int close(int fd) override {
    ++calls;
    closed.push_back(fd);
    return Env::close(fd);
  }

  int calls = 0;
  bool fail_writes = false;
  std::vector<int> open_flags;
  std::vector<std::string> made_dirs;
  std::vector<std::string> writes;
  std::vector<int> closed;
};

// Streams bypass the Env, so these helpers add nothing to what RecordingEnv counts. An absent file
// reads as "", just like an empty one.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class PoolEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pool_entry_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    // Tests pass relative paths to the code, so the scratch directory becomes the working
    // directory; `dir_` stays absolute for the checks.
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Step out of the scratch directory before deleting it.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  PoolEntry open_ok(const std::string& path, OpenOpts opts = {}, bool truncate_now = false) {
    Result<PoolEntry> entry = toolkit::open_file(path, opts, truncate_now);
    EXPECT_TRUE(entry.ok()) << entry.error().message();
    return std::move(entry).value();
  }

  fs::path dir_;
  fs::path old_cwd_;
};

TEST(ParentDir, FollowsTheComponentRules) {
  struct Case {
    const char* path;
    const char* parent;  // nullptr: no parent
  };
  // An empty parent means the path is a single relative component, while nullptr means there is
  // nothing above it at all. The parent is a prefix of the text as written: inner slashes stay
  // ("out//x"), a "." after the first component is skipped ("a/./b" gives "a"), a leading "."
  // counts as a component, and ".." is an ordinary name that is never resolved ("a/.." gives "a").
  const Case cases[] = {
      {"", nullptr},
      {"/", nullptr},
      {"//", nullptr},
      {"/.", nullptr},
      {"a.txt", ""},
      {"a/", ""},
      {".", ""},
      {"./", ""},
      {"a/.", ""},
      {"..", ""},
      {"out/x/y.ndjson", "out/x"},
      {"out//x///y.ndjson", "out//x"},
      {"a/b/", "a"},
      {"a/./b", "a"},
      {"a/b/.", "a"},
      {"./a", "."},
      {"../a", ".."},
      {"a/..", "a"},
      {"/a", "/"},
      {"//a", "/"},
      {"/./a", "/"},
      {"/x/y", "/x"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> parent = toolkit::parent_dir(c.path);
    if (c.parent == nullptr) {
      // The message dereferences `parent`, which is fine because it is evaluated only when the
      // expectation fails, that is, when there is a value.
      EXPECT_FALSE(parent.has_value()) << "'" << c.path << "' gave '" << *parent << "'";
    } else {
      ASSERT_TRUE(parent.has_value()) << c.path;
      EXPECT_EQ(*parent, c.parent) << c.path;
    }
  }
}

TEST_F(PoolEntryTest, MkdirCreatesMissingParentsOnly) {
  RecordingEnv env;
  PoolEntry bare = open_ok("bare.ndjson");
  EXPECT_TRUE(env.made_dirs.empty());

  PoolEntry nested = open_ok("out/x/y.ndjson");
  EXPECT_TRUE(fs::is_directory(dir_ / "out/x"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out/x/y.ndjson"));

  EXPECT_FALSE(env.made_dirs.empty());

  // An existing parent is no error, and costs no mkdir call: a pool under
  // constant eviction reopens files in it all the time.
  env.made_dirs.clear();
  PoolEntry again = open_ok("out/x/z.ndjson");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out/x/z.ndjson"));
  // The parent here is out/x/../x, which differs in text from the earlier one but resolves to a
  // directory that exists.
  PoolEntry through_link = open_ok("out/x/../x/w.ndjson");
  EXPECT_TRUE(env.made_dirs.empty());
}

TEST_F(PoolEntryTest, OpenFailuresCarryTheirCause) {
  struct Case {
    std::string path;
    bool mkdir;
    const char* message;
  };
  // With mkdir on, a regular file in the parent's place fails at directory creation (17); with it
  // off, the open itself fails (20). The empty path has no parent to create, so even with mkdir on
  // the open reports the error. The explicit length 5 keeps the NUL and the byte after it in the
  // string.
  const Case cases[] = {
      {"missing/y.ndjson", false, "No such file or directory (os error 2)"},
      {"", true, "No such file or directory (os error 2)"},
      {"bare.ndjson/y", true, "File exists (os error 17)"},
      {"bare.ndjson/y", false, "Not a directory (os error 20)"},
      {std::string("x/a\0b", 5), true, "file name contained an unexpected NUL byte"},
  };
  write_file(dir_ / "bare.ndjson", "");
  for (const Case& c : cases) {
    Result<PoolEntry> entry = toolkit::open_file(c.path, {.mkdir = c.mkdir}, false);
    ASSERT_FALSE(entry.ok()) << c.path;
    EXPECT_EQ(entry.error().message(), c.message) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(dir_ / "x"));  // the NUL test comes before any system call
}

TEST_F(PoolEntryTest, NulPathMakesNoSystemCall) {
  RecordingEnv env;
  Result<PoolEntry> entry = toolkit::open_file(std::string("d/a\0b", 5), {}, true);
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(env.calls, 0);
}

TEST_F(PoolEntryTest, ModesAreTheDefaultsLessTheUmask) {
  // 0777 less 027 leaves 0750 for the directory, and 0666 less 027 leaves 0640 for the file. The
  // umask belongs to the whole process, so it is put back once the file is made.
  mode_t old = umask(027);
  {
    PoolEntry entry = open_ok("made/f.ndjson");
  }
  umask(old);
  EXPECT_EQ(fs::status(dir_ / "made").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(dir_ / "made/f.ndjson").permissions(), fs::perms(0640));
}

TEST_F(PoolEntryTest, AppendsOrTruncatesAndClosesOnExec) {
  RecordingEnv env;
  write_file(dir_ / "f", "old\n");
  {
    PoolEntry entry = open_ok("f");
    // Another writer grows the file meanwhile: append mode still writes at its end.
    std::ofstream(dir_ / "f", std::ios::app | std::ios::binary) << "theirs\n";
    // The row stays in the buffer until the block ends, by which time "theirs" is already in the
    // file. Without O_APPEND it would land at offset 4, over that text.
    ASSERT_TRUE(entry.writer.write("mine\n").ok());
  }
  EXPECT_EQ(read_file(dir_ / "f"), "old\ntheirs\nmine\n");
  {
    PoolEntry entry = open_ok("f", {.truncate = true}, true);
    ASSERT_TRUE(entry.writer.write("new\n").ok());
  }
  EXPECT_EQ(read_file(dir_ / "f"), "new\n");

  // The helper streams do not pass through `env`, so index 0 is the appending open and index 1 the
  // truncating one.
  ASSERT_EQ(env.open_flags.size(), 2u);
  for (int flags : env.open_flags) EXPECT_TRUE(flags & O_CLOEXEC);
  EXPECT_TRUE(env.open_flags[0] & O_APPEND);
  EXPECT_FALSE(env.open_flags[0] & O_TRUNC);
  EXPECT_TRUE(env.open_flags[1] & O_TRUNC);
}

TEST_F(PoolEntryTest, DestructionWritesOutTheBufferAndIgnoresFailure) {
  RecordingEnv env;
  {
    PoolEntry entry = open_ok("kept");
    ASSERT_TRUE(entry.writer.write("row\n").ok());
    EXPECT_TRUE(env.writes.empty());
  }
  EXPECT_EQ(read_file(dir_ / "kept"), "row\n");
  {
    PoolEntry entry = open_ok("lost");
    ASSERT_TRUE(entry.writer.write("row\n").ok());
    // Left set until the block ends, so that the destructor runs under the same failure as the
    // explicit flush. The flush reports the error; the destructor has no way to, and the
    // descriptor must still be closed.
    env.fail_writes = true;
    EXPECT_FALSE(entry.flush_before_close().ok());
  }
  env.fail_writes = false;
  EXPECT_EQ(read_file(dir_ / "lost"), "");
  EXPECT_EQ(env.closed.size(), 2u);
}

TEST_F(PoolEntryTest, ARowNeverStraddlesTwoWriteCalls) {
  RecordingEnv env;
  std::vector<std::string> rows;
  // Each size includes the newline, so size 1 is a bare "\n". Every row is filled with its own
  // letter, from 'a' to 'k', so rows of equal length cannot be mistaken for one another below.
  for (size_t size : {3000, 3000, 3000, 2192, 8192, 100, 9000, 1, 8191, 8192, 5000})
    rows.push_back(std::string(size - 1, 'a' + rows.size()) + "\n");
  {
    PoolEntry entry = open_ok("rows");
    for (const std::string& row : rows) ASSERT_TRUE(entry.writer.write(row).ok());
  }
  // Every write call holds whole rows; a call of several rows fits in the
  // buffer, and a row of a whole buffer or more is written by itself.
  size_t next = 0;
  // `next` runs on across the calls, which checks the order of the rows as well. A call holding
  // rows 0 and 1 starts with `first` 0 and ends with `next` 2 and `taken` 6000. A call that ends
  // inside a row fails the compare, since the remaining bytes are shorter than the row.
  for (const std::string& call : env.writes) {
    size_t first = next;
    size_t taken = 0;
    while (taken < call.size()) {
      ASSERT_LT(next, rows.size());
      ASSERT_EQ(call.compare(taken, rows[next].size(), rows[next]), 0) << "row " << next;
      taken += rows[next++].size();
    }
    ASSERT_EQ(taken, call.size());
    if (next - first > 1) {
      EXPECT_LE(call.size(), toolkit::FdWriter::kBufferSize);
      for (size_t i = first; i < next; ++i) EXPECT_LT(rows[i].size(), toolkit::FdWriter::kBufferSize);
    }
  }
  // Catches rows that were never written, which the loop alone would not notice.
  EXPECT_EQ(next, rows.size());
}

TEST_F(PoolEntryTest, PoolOfEntriesWritesEachFileThroughItsOwnBuffer) {
  // With room for one entry, each change of path evicts the other. The two spellings are separate
  // entries for one file, so the first open of "./a.txt" truncates it again and "1" is lost. That
  // holds only if the eviction writes its buffer before the new open truncates; otherwise "1"
  // would survive.
  toolkit::Pool<PoolEntry> pool(1);
  OpenOpts opts{.truncate = true};
  write_file(dir_ / "a.txt", "stale\n");
  ASSERT_TRUE((*pool.get("a.txt", opts))->writer.write("1\n").ok());
  ASSERT_TRUE((*pool.get("./a.txt", opts))->writer.write("2\n").ok());  // evicts a.txt
  ASSERT_TRUE((*pool.get("a.txt", opts))->writer.write("3\n").ok());    // appends now
  // The last row is still buffered here, so the pool has to be closed before the file is read.
  ASSERT_TRUE(pool.close_all().ok());
  EXPECT_EQ(read_file(dir_ / "a.txt"), "2\n3\n");
}

}  // namespace
