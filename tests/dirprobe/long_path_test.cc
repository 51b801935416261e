// Trees whose paths pass PATH_MAX: the walker, full mode and diff mode
// reach every entry through directory handles instead of handing the
// kernel a whole path that it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.h"
#include "path_at.h"
#include "temp_tree.h"
#include "toolkit/sys.h"
#include "walker.h"

namespace dirprobe {
namespace {

using dirprobe::testing::json;
using dirprobe::testing::run_item;
using dirprobe::testing::TempTree;
using toolkit::Value;

constexpr int kLevels = 40;  // 40 names of 250 bytes: paths of up to 10 KB
constexpr size_t kNameLength = 250;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

void write_file_at(int dirfd, const char* name, const std::string& content) {
  int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "openat");
  check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), "write");
  close(fd);
}

// Opens the directory `rel` below `root` one name at a time.
toolkit::sys::Fd open_dir_at(const std::string& root, const std::string& rel) {
  toolkit::sys::Fd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  check(fd.valid(), "open");
  for (size_t pos = 0; pos < rel.size();) {
    size_t end = rel.find('/', pos);
    if (end == std::string::npos) end = rel.size();
    std::string name = rel.substr(pos, end - pos);
    toolkit::sys::Fd next(openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    check(next.valid(), "openat");
    fd = std::move(next);
    pos = end + 1;
  }
  return fd;
}

// A chain of directories with 250-byte names. Each level holds "a.txt",
// created before the next directory, "z.txt", created after it, and the
// link "l.txt" to "a.txt": in whatever order a level is listed, some of
// its entries come after the walk has been down the chain below it.
struct DeepTree {
  std::vector<std::string> dirs;   // relative paths, outermost first
  std::vector<std::string> files;  // "a.txt" and "z.txt" of each level
  std::vector<std::string> links;

  static DeepTree build(const std::string& root) {
    DeepTree tree;
    toolkit::sys::Fd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    check(fd.valid(), "open");
    std::string rel;
    for (int level = 0; level < kLevels; ++level) {
      const std::string prefix = rel.empty() ? "" : rel + "/";
      std::string name = std::to_string(level);
      name.resize(kNameLength, 'n');
      write_file_at(fd.get(), "a.txt", "before " + std::to_string(level));
      check(mkdirat(fd.get(), name.c_str(), 0755) == 0, "mkdirat");
      write_file_at(fd.get(), "z.txt", "after " + std::to_string(level));
      check(symlinkat("a.txt", fd.get(), "l.txt") == 0, "symlinkat");
      tree.files.push_back(prefix + "a.txt");
      tree.files.push_back(prefix + "z.txt");
      tree.links.push_back(prefix + "l.txt");
      rel = prefix + name;
      tree.dirs.push_back(rel);
      toolkit::sys::Fd next(openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      check(next.valid(), "openat");
      fd = std::move(next);
    }
    return tree;
  }
};

// The depth (number of "/" plus one) of a relative path.
size_t depth_of(const std::string& rel) {
  return static_cast<size_t>(std::count(rel.begin(), rel.end(), '/')) + 1;
}

// A path shortened for failure messages: its length and its last bytes.
std::string brief(const std::string& text) {
  return "[" + std::to_string(text.size()) + " bytes] ..." +
         text.substr(text.size() > 80 ? text.size() - 80 : 0);
}

class LongPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deep_ = DeepTree::build(tree_.root());
    ASSERT_GT(tree_.path(deep_.dirs.back()).size(), size_t{2 * PATH_MAX});
  }

  Value item(const std::string& path) {
    toolkit::Map m;
    m.insert("path", path);
    return Value(std::move(m));
  }

  // The records of a full-mode scan; any error record fails the test.
  std::vector<Value> scan(const std::string& root, const std::string& settings) {
    std::vector<Value> records;
    for (const std::string& line : run_item(item(root), settings)) {
      Value v = json(line);
      if (const Value* r = v.get("v")) {
        records.push_back(*r);
      } else if (v.get("type")->as_string() == "error") {
        ADD_FAILURE() << v.get("error")->as_string() << " @ " << brief(toolkit::to_json(*v.get("input")));
      }
    }
    return records;
  }

  // What diff mode says of one record: "unchanged", or the action or error.
  std::string diff(const Value& record) {
    std::vector<std::string> lines = run_item(record, R"({"mode":"diff"})");
    for (const std::string& line : lines) {
      Value v = json(line);
      if (const Value* r = v.get("v")) return std::string(r->get("action")->as_string());
      if (const Value* e = v.get("error")) return "error: " + std::string(e->as_string());
    }
    return "unchanged";
  }

  static std::string relative(const Value& record) {
    std::string rel(record.get("directory")->as_string());
    rel += record.get("filename")->as_string();
    if (!record.get("ext")->as_string().empty()) (rel += ".") += record.get("ext")->as_string();
    return rel;
  }

  TempTree tree_;
  DeepTree deep_;
};

TEST_F(LongPathTest, FullModeHashesEveryFileAndDiffModeFindsNothingChanged) {
  std::vector<Value> records = scan(tree_.root(), R"({"return":"both"})");
  std::set<std::string> got, expected;
  for (const std::string& d : deep_.dirs) expected.insert("dir " + d);
  for (const std::string& f : deep_.files) expected.insert("file " + f);
  for (const Value& r : records) {
    got.insert(std::string(r.get("kind")->as_string()) + " " + relative(r));
    if (r.get("kind")->as_string() == "file") {
      EXPECT_TRUE(r.get("hash")->is_string()) << brief(relative(r));
    }
  }
  EXPECT_EQ(records.size(), expected.size());
  EXPECT_TRUE(got == expected) << got.size() << " distinct entries, expected " << expected.size();

  for (const Value& r : records) EXPECT_EQ(diff(r), "unchanged") << brief(relative(r));
}

TEST_F(LongPathTest, DiffModeSeesChangesAtLongPaths) {
  // The files of the last level lie in the last directory but one.
  const std::string holder = deep_.dirs[kLevels - 2];
  const std::string deepest = holder + "/";
  Value a, z, dir;
  for (const Value& r : scan(tree_.root(), R"({"return":"both"})")) {
    const std::string rel = relative(r);
    if (rel == deepest + "a.txt") a = r;
    if (rel == deepest + "z.txt") z = r;
    if (rel == deep_.dirs.back()) dir = r;
  }
  ASSERT_TRUE(a.is_object() && z.is_object() && dir.is_object());
  Value link = a;  // the record a.txt would have under the link's name
  link.as_object().insert("filename", "l");

  EXPECT_EQ(diff(link), "unchanged") << "a link is compared through its target";
  EXPECT_EQ(diff(dir), "unchanged");

  toolkit::sys::Fd fd = open_dir_at(tree_.root(), holder);
  write_file_at(fd.get(), "z.txt", "rewritten");
  std::vector<std::string> lines = run_item(z, R"({"mode":"diff"})");
  ASSERT_EQ(lines.size(), 2u);  // the trace record and the envelope
  Value modified = *json(lines[1]).get("v");
  EXPECT_EQ(modified.get("action")->as_string(), "modified");
  EXPECT_EQ(modified.get("size")->as_u64(), 9u);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(XXH3_64bits("rewritten", 9)));
  EXPECT_EQ(modified.get("hash")->as_string(), hex);

  ASSERT_EQ(unlinkat(fd.get(), "a.txt", 0), 0);
  EXPECT_EQ(diff(a), "removed");
  EXPECT_EQ(diff(link), "removed") << "a dangling link";
  // Replaced by a directory of the same name.
  ASSERT_EQ(mkdirat(fd.get(), "a.txt", 0755), 0);
  EXPECT_EQ(diff(a), "removed");
}

TEST_F(LongPathTest, ARootBeyondPathMaxIsScanned) {
  constexpr size_t kRootLevel = 30;
  const std::string root_rel = deep_.dirs[kRootLevel - 1];
  const std::string root = tree_.path(root_rel);
  ASSERT_GT(root.size(), size_t{PATH_MAX});
  std::vector<Value> records = scan(root, R"({"return":"both"})");
  size_t files = 0;
  for (const Value& r : records) {
    if (r.get("kind")->as_string() != "file") continue;
    ++files;
    EXPECT_TRUE(r.get("hash")->is_string()) << brief(relative(r));
  }
  EXPECT_EQ(files, 2 * (kLevels - kRootLevel));
  EXPECT_EQ(records.size() - files, kLevels - kRootLevel);
}

// Reports every type in a listing as unknown, so that the walker stats each entry.
class UnknownTypesEnv : public toolkit::sys::Env {
 public:
  UnknownTypesEnv() { toolkit::sys::set_env_for_testing(this); }
  ~UnknownTypesEnv() override { toolkit::sys::set_env_for_testing(nullptr); }
  ssize_t getdents64(int fd, void* buf, size_t count) override {
    ssize_t n = Env::getdents64(fd, buf, count);
    for (ssize_t pos = 0; pos < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(static_cast<char*>(buf) + pos);
      d->d_type = DT_UNKNOWN;
      pos += d->d_reclen;
    }
    return n;
  }
};

TEST_F(LongPathTest, WalkerWithOneHandleReachesEveryEntry) {
  // With a single handle every directory is opened, and the rest of its
  // parent's names examined, after that parent's handle was closed.
  struct Case {
    const char* label;
    bool follow_links;
    bool unknown_types;
  };
  for (const Case& c : std::vector<Case>{
           {"types from the listing", false, false},
           {"types found by stat", false, true},
           {"links followed", true, false},
       }) {
    std::multiset<std::string> expected{"0 dir "};
    for (const std::string& d : deep_.dirs) expected.insert(std::to_string(depth_of(d)) + " dir " + d);
    for (const std::string& f : deep_.files) expected.insert(std::to_string(depth_of(f)) + " file " + f);
    for (const std::string& l : deep_.links)
      expected.insert(std::to_string(depth_of(l)) + (c.follow_links ? " file " : " link ") + l);

    std::optional<UnknownTypesEnv> env;
    if (c.unknown_types) env.emplace();
    WalkOptions options;
    options.follow_links = c.follow_links;
    options.max_open = 1;
    Walker walker(tree_.root(), options);
    std::multiset<std::string> got;
    WalkEntry entry;
    std::string error;
    for (Walker::Step step; (step = walker.next(entry, error)) != Walker::Step::kEnd;) {
      if (step == Walker::Step::kError) {
        ADD_FAILURE() << c.label << ": " << brief(error);
        continue;
      }
      const char* type = entry.type == EntryType::kDirectory ? "dir"
                         : entry.type == EntryType::kFile    ? "file"
                         : entry.type == EntryType::kSymlink ? "link"
                                                             : "other";
      std::string rel(entry.path.substr(std::min(entry.path.size(), tree_.root().size() + 1)));
      got.insert(std::to_string(entry.depth) + " " + type + " " + rel);
    }
    EXPECT_TRUE(got == expected) << c.label << ": " << got.size() << " entries, expected " << expected.size();
  }
}

// What a lookup through PathAt finds, following a final link: the inode
// number, or the error text of the lookup.
std::string found(const std::string& path) {
  auto at = PathAt::resolve(path);
  if (!at.ok()) return at.error().message();
  struct stat st;
  if (fstatat(at->dirfd(), at->name(), &st, 0) != 0) return toolkit::os_error_text(errno);
  return "inode " + std::to_string(st.st_ino);
}

std::string inode_of(const std::string& root, const std::string& dir, const char* name) {
  toolkit::sys::Fd fd = open_dir_at(root, dir);
  struct stat st;
  check(fstatat(fd.get(), name, &st, 0) == 0, "fstatat");
  return "inode " + std::to_string(st.st_ino);
}

TEST_F(LongPathTest, LookupPieceByPieceResolvesAsOneLookupWould) {
  const std::string& root = tree_.root();
  const std::string dir = deep_.dirs[30];
  const std::string file = tree_.path(dir + "/a.txt");
  const std::string a = inode_of(root, dir, "a.txt");
  ASSERT_GT(file.size(), size_t{PATH_MAX});

  // A link to a directory part-way down, used as an intermediate name.
  ASSERT_EQ(symlink(deep_.dirs[9].c_str(), tree_.path("alias").c_str()), 0);
  const std::string below_alias = dir.substr(deep_.dirs[9].size());
  // One "/" of the path replaced by a run longer than a whole piece.
  std::string slashes = file;
  slashes.replace(deep_.dirs[3].size() + root.size() + 1, 1, std::string(5000, '/'));

  struct Case {
    const char* label;
    std::string path;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", file, a},
           {"through a linked directory", root + "/alias" + below_alias + "/a.txt", a},
           {"up with ..", tree_.path(deep_.dirs[31] + "/../a.txt"), a},
           {"a long run of slashes", slashes, a},
           {"a final link is followed", tree_.path(dir + "/l.txt"), a},
           {"a directory with a trailing slash", tree_.path(dir + "/"), inode_of(root, dir, ".")},
           {"a file with a trailing slash", file + "/", "Not a directory (os error 20)"},
           {"a missing directory", tree_.path(dir + "/nope/x"), "No such file or directory (os error 2)"},
           {"a file as a directory", file + "/x", "Not a directory (os error 20)"},
           {"a missing last name", tree_.path(dir + "/nope"), "No such file or directory (os error 2)"},
       }) {
    ASSERT_GE(c.path.size(), size_t{PATH_MAX}) << c.label;
    EXPECT_EQ(found(c.path), c.expected) << c.label;
  }
}

TEST(PathAt, AShortPathIsTakenWholeWithoutASystemCall) {
  struct CountingEnv : toolkit::sys::Env {
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
      ++calls;
      return Env::openat(dirfd, path, flags, mode);
    }
    int calls = 0;
  } counting;
  toolkit::sys::set_env_for_testing(&counting);
  const std::string path(PATH_MAX - 1, 'x');
  auto at = PathAt::resolve(path);
  toolkit::sys::set_env_for_testing(nullptr);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->dirfd(), AT_FDCWD);
  EXPECT_EQ(at->name(), path.c_str());
  EXPECT_EQ(counting.calls, 0);
}

}  // namespace
}  // namespace dirprobe
