/*
 * Walks real temporary trees and flattens each walk into lines of text, which are compared with
 * literals or with an independent recursive listing. The fixture installs an environment that the
 * toolkit's system calls pass through, so a test can make an open or a listing fail, hide the
 * entry types and watch how many directory handles are held. A test builds its tree first, then
 * sets a hook, then walks. The handle counters last for a whole test, so a second walk in the same
 * test adds to what the first one left.
 */
#include "walker.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "temp_tree.h"
#include "toolkit/sys.h"

namespace dirprobe {
namespace {

using dirprobe::testing::replace_root;
using dirprobe::testing::TempTree;

// Gives the word used in the flattened lines. The last return is reached only by a value that
// matches none of the cases.
const char* type_name(EntryType t) {
  switch (t) {
    case EntryType::kDirectory: return "dir";
    case EntryType::kFile: return "file";
    case EntryType::kSymlink: return "link";
    case EntryType::kOther: return "other";
  }
  return "?";
}

// Leaves the depth and handle limits at their defaults, so a walk with these options differs from
// a plain one only in following links.
WalkOptions following() {
  WalkOptions options;
  options.follow_links = true;
  return options;
}

// A depth of std::nullopt sets no maximum, so a test can tighten the handle limit alone, as
// limited(std::nullopt, 3) does.
WalkOptions limited(std::optional<uint64_t> depth, size_t max_open = 10) {
  WalkOptions options;
  options.max_depth = depth;
  options.max_open = max_open;
  return options;
}

// Every result of a walk as one line: "<depth> <type> <path>" or "error: <text>",
// with the tree's root written R.
std::vector<std::string> walk_all(const std::string& root, WalkOptions options,
                                  const std::string& shown_root) {
  Walker walker(root, options);
  std::vector<std::string> out;
  // Both variables are reused for every step, so what a line needs is copied into out before the
  // next call.
  WalkEntry entry;
  std::string error;
  for (;;) {
    Walker::Step step = walker.next(entry, error);
    if (step == Walker::Step::kEnd) break;
    // An error is one step of the walk and not its end: it is recorded in its place among the
    // entries and the loop asks again.
    if (step == Walker::Step::kError) {
      out.push_back("error: " + replace_root(error, shown_root));
    } else {
      out.push_back(std::to_string(entry.depth) + " " + type_name(entry.type) + " " +
                    replace_root(std::string(entry.path), shown_root));
    }
  }
  return out;
}

// Here the root walked and the text shown as R are the same. The other overload takes them apart,
// for roots spelled differently from the tree's own path.
std::vector<std::string> walk_all(const TempTree& tree, WalkOptions options = {}) {
  return walk_all(tree.root(), options, tree.root());
}

// The same walk done the plain way, recursively with readdir, links not followed.
void reference_walk(const std::string& path, uint64_t depth, std::vector<std::string>& out,
                    const std::string& root) {
  // These are plain libc calls that do not go through HookedEnv, so the reference neither meets
  // injected failures nor adds to the handle counters.
  DIR* d = opendir(path.c_str());
  // A fatal assertion needs a function that returns void, which is why the lines go back through
  // out. It leaves only the current call; the callers up the recursion carry on.
  ASSERT_NE(d, nullptr);
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Descending into either of these would never end.
    if (name == "." || name == "..") continue;
    std::string child = path + "/" + name;
    struct stat st;
    // With stat instead of lstat a link would take the type of its target, and a linked directory
    // would be descended into.
    ASSERT_EQ(lstat(child.c_str(), &st), 0);
    EntryType t = S_ISDIR(st.st_mode)   ? EntryType::kDirectory
                  : S_ISREG(st.st_mode) ? EntryType::kFile
                  : S_ISLNK(st.st_mode) ? EntryType::kSymlink
                                        : EntryType::kOther;
    // A directory's line goes out before its contents, and siblings stay in readdir order.
    // Comparing this with a walk as a vector relies on two listings of an unchanged directory
    // giving the same order.
    out.push_back(std::to_string(depth) + " " + type_name(t) + " " + replace_root(child, root));
    if (t == EntryType::kDirectory) reference_walk(child, depth + 1, out, root);
  }
  closedir(d);
}

// reference_walk reports only what lies below its path, so the root's line is put in here and the
// recursion starts at depth 1.
std::vector<std::string> reference(const TempTree& tree) {
  std::vector<std::string> out{"0 dir R"};
  reference_walk(tree.root(), 1, out, tree.root());
  return out;
}

// Holds directories on several levels, an empty one, a link, and a FIFO, which counts as "other".
// The names with a line feed and a backslash must come through unchanged; each result is one
// vector element, so a line feed inside a name does not split it.
void build_mixed_tree(TempTree& tree) {
  tree.dir("a/b/c");
  tree.dir("empty");
  for (const char* f : {"top.txt", "a/one", "a/two.log", "a/b/three", "a/b/c/four"}) tree.file(f, "x");
  tree.file("line\nbreak", "n");
  tree.file("back\\slash", "b");
  tree.fifo("a/pipe");
  tree.link("a/to-file", "../top.txt");
}

// Passes every call through, with hooks that tests set to inject failures
// and counters of the directory handles that are open.
class HookedEnv : public toolkit::sys::Env {
 public:
  int openat(int dirfd, const char* path, int flags, mode_t mode) override {
    std::string p = path;
    // An empty name switches the hook off, and the length check keeps the subtraction from
    // wrapping around. Matching the ending accepts a bare name as well as a full path, but a name
    // such as "unlocked" would match "locked" too.
    if (fail_open_name.size() && p.size() >= fail_open_name.size() &&
        p.compare(p.size() - fail_open_name.size(), fail_open_name.size(), fail_open_name) == 0) {
      // The real call is not made, so no handle is opened or counted. The caller builds its error
      // text from errno.
      errno = EACCES;
      return -1;
    }
    int fd = Env::openat(dirfd, path, flags, mode);
    // Only opens that ask for a directory are counted. max_open is a high-water mark: it does not
    // fall when handles are closed.
    if (fd >= 0 && (flags & O_DIRECTORY)) {
      directories.insert(fd);
      max_open = std::max(max_open, directories.size());
      // The open itself succeeds; the descriptor is remembered so that getdents64 fails on it
      // later. Only one is held, so a second match replaces the first.
      if (p.size() >= fail_list_name.size() && !fail_list_name.empty() &&
          p.compare(p.size() - fail_list_name.size(), fail_list_name.size(), fail_list_name) == 0)
        failing_list_fd = fd;
    }
    return fd;
  }
  int close(int fd) override {
    directories.erase(fd);
    // The kernel hands out closed descriptor numbers again. Without this reset, the next directory
    // to get the same number would fail to list as well.
    if (fd == failing_list_fd) failing_list_fd = -1;
    return Env::close(fd);
  }
  ssize_t getdents64(int fd, void* buf, size_t count) override {
    if (fd == failing_list_fd) {
      errno = EIO;
      return -1;
    }
    ssize_t n = Env::getdents64(fd, buf, count);
    if (n > 0 && hide_types) {
      // The buffer holds records of varying length, so the step to the next one is d_reclen and
      // not the size of the struct.
      for (ssize_t pos = 0; pos < n;) {
        auto* d = reinterpret_cast<struct dirent64*>(static_cast<char*>(buf) + pos);
        // Some file systems really do answer this way, which forces a caller to look up the type
        // by another call.
        d->d_type = DT_UNKNOWN;
        pos += d->d_reclen;
      }
    }
    return n;
  }

  std::string fail_open_name;  // openat of a path ending in this fails with EACCES
  std::string fail_list_name;  // listing a directory opened by this name fails with EIO
  bool hide_types = false;     // the listing reports every type as unknown
  std::set<int> directories;
  size_t max_open = 0;
  // -1 matches no open descriptor, so listing works until a hooked open succeeds.
  int failing_list_fd = -1;
};

// Each test gets a fresh fixture, so hooks and counters start out unset. TearDown runs before the
// members are destroyed, which takes env_ out of use while it still exists.
class WalkerTest : public ::testing::Test {
 protected:
  void SetUp() override { toolkit::sys::set_env_for_testing(&env_); }
  void TearDown() override { toolkit::sys::set_env_for_testing(nullptr); }
  HookedEnv env_;
  TempTree tree_;
};

TEST_F(WalkerTest, DepthFirstInListingOrderWithTypesFromTheListing) {
  build_mixed_tree(tree_);
  // Comparing vectors and not sets checks the order of the entries as well as their presence.
  std::vector<std::string> expected = reference(tree_);
  EXPECT_EQ(walk_all(tree_), expected);
  // Where the listing gives no type, the walker finds it out itself.
  env_.hide_types = true;
  EXPECT_EQ(walk_all(tree_), expected);
}

TEST_F(WalkerTest, MaximumDepth) {
  build_mixed_tree(tree_);
  EXPECT_EQ(walk_all(tree_, limited(0)), std::vector<std::string>{"0 dir R"});
  std::vector<std::string> shallow;
  // Looking at the first character is enough because the depth is printed first and has one digit
  // here: the deepest entry, a/b/c/four, is at depth 4.
  for (const std::string& line : reference(tree_))
    if (line[0] == '0' || line[0] == '1') shallow.push_back(line);
  EXPECT_EQ(walk_all(tree_, limited(1)), shallow);
}

TEST_F(WalkerTest, FollowedLinksKeepTheirPathAndReportTheTarget) {
  tree_.dir("real/inner");
  tree_.file("real/inner/f", "x");
  tree_.file("file", "x");
  tree_.dir("links");
  // A relative target is resolved from the directory that holds the link, so "../real" seen from
  // links/ is R/real.
  tree_.link("links/d", "../real");
  tree_.link("links/f", "../file");
  std::vector<std::string> plain = walk_all(tree_);
  EXPECT_NE(std::find(plain.begin(), plain.end(), "2 link R/links/d"), plain.end());
  // Unfollowed, the link is an entry of its own and nothing below it may be listed.
  EXPECT_EQ(std::count_if(plain.begin(), plain.end(),
                          [](const std::string& s) { return s.find("R/links/d/") != s.npos; }),
            0);

  std::vector<std::string> followed = walk_all(tree_, following());
  // Only membership is checked, since the order of siblings is up to the file system. The same
  // files also appear under R/real, their other path.
  for (const char* line : {"2 dir R/links/d", "3 dir R/links/d/inner", "4 file R/links/d/inner/f",
                           "2 file R/links/f"}) {
    EXPECT_NE(std::find(followed.begin(), followed.end(), line), followed.end()) << line;
  }
}

TEST_F(WalkerTest, LoopToAncestorIsReportedNotDescended) {
  tree_.dir("a/b");
  // From R/a/b the target ".." is R/a, one level up, while the next link names the root by its
  // absolute path. Both lead back to a directory that the walk is still inside.
  tree_.link("a/b/up", "..");
  tree_.link("a/b/top", tree_.root());
  tree_.file("a/b/z", "x");
  std::vector<std::string> out = walk_all(tree_, following());
  // A multiset ignores the listing order but still counts repeats, so a loop reported twice would
  // fail. A looping link gives an error line and no entry line.
  std::multiset<std::string> got(out.begin(), out.end());
  std::multiset<std::string> expected{
      "0 dir R", "1 dir R/a", "2 dir R/a/b", "3 file R/a/b/z",
      "error: File system loop found: R/a/b/up points to an ancestor R/a",
      "error: File system loop found: R/a/b/top points to an ancestor R"};
  EXPECT_EQ(got, expected);
}

TEST_F(WalkerTest, DanglingLinkIsAnErrorOnlyWhenFollowed) {
  tree_.link("gone", "nowhere");
  EXPECT_EQ(walk_all(tree_), (std::vector<std::string>{"0 dir R", "1 link R/gone"}));
  // When followed, the error takes the place of the entry and names the link, not the missing
  // target.
  EXPECT_EQ(walk_all(tree_, following()),
            (std::vector<std::string>{
                "0 dir R",
                "error: IO error for operation on R/gone: No such file or directory (os error 2)"}));
}

TEST_F(WalkerTest, RootLinkIsAlwaysFollowed) {
  TempTree other;
  other.file("inside", "x");
  tree_.link("root-link", other.root());
  std::string root = tree_.path("root-link");
  // Without following, the root is typed as a link but its contents are still listed. With
  // following, only the type changes. Children are shown under the path of the link, not of its
  // target.
  EXPECT_EQ(walk_all(root, {}, root), (std::vector<std::string>{"0 link R", "1 file R/inside"}));
  EXPECT_EQ(walk_all(root, following(), root),
            (std::vector<std::string>{"0 dir R", "1 file R/inside"}));
}

TEST_F(WalkerTest, RootWithTrailingSlashJoinsWithoutDoubling) {
  tree_.file("f", "x");
  std::string root = tree_.root() + "/";
  // Only the root without its slash is replaced, so the root's line keeps the slash it was given,
  // and a doubled one would show up as "R//f".
  EXPECT_EQ(walk_all(root, {}, tree_.root()), (std::vector<std::string>{"0 dir R/", "1 file R/f"}));
}

TEST_F(WalkerTest, UnreadableDirectoryIsYieldedThenReported) {
  tree_.dir("locked/inner");
  tree_.file("locked/inner/f", "x");
  env_.fail_open_name = "locked";
  std::vector<std::string> out = walk_all(tree_);
  // The three lines are the root, the directory and the error. Nothing below the directory may
  // appear, and the assertion also guards the indexing that follows.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], "1 dir R/locked");
  EXPECT_EQ(out[2], "error: IO error for operation on R/locked: Permission denied (os error 13)");
}

TEST_F(WalkerTest, UnreadableRootGivesOneError) {
  tree_.file("f", "x");
  // The ending may be the whole path, so this makes the open of the root itself fail.
  env_.fail_open_name = tree_.root();
  EXPECT_EQ(walk_all(tree_),
            (std::vector<std::string>{
                "0 dir R", "error: IO error for operation on R: Permission denied (os error 13)"}));
}

TEST_F(WalkerTest, ListingFailureIsReportedWithoutPathAndTheWalkGoesOn) {
  tree_.dir("bad");
  tree_.file("bad/f", "x");
  tree_.dir("good");
  tree_.file("good/g", "x");
  // Unlike the tests before, the directory opens and only reading its entries fails, which gives
  // an error text without a path. "good" does not end in "bad" and is listed as usual.
  env_.fail_list_name = "bad";
  std::vector<std::string> out = walk_all(tree_);
  std::multiset<std::string> got(out.begin(), out.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"0 dir R", "1 dir R/bad",
                                             "error: Input/output error (os error 5)",
                                             "1 dir R/good", "2 file R/good/g"}));
}

TEST_F(WalkerTest, DeepTreeKeepsAtMostTenHandlesOpen) {
  // Each level holds a file and a deeper directory, so closing a handle
  // early must keep the names it had not yet given out.
  std::string rel;
  // With the root this makes a chain of 26 nested directories, well beyond the limit of ten
  // handles.
  for (int level = 0; level < 25; ++level) {
    if (!rel.empty()) rel += '/';
    rel += 'd';
    rel += std::to_string(level);
    tree_.dir(rel);
    tree_.file(rel + "/f", "x");
    tree_.file(rel + "/g", "x");
  }
  std::vector<std::string> expected = reference(tree_);
  EXPECT_EQ(walk_all(tree_), expected);
  EXPECT_LE(env_.max_open, 10u);
  // Together with the check above this means exactly ten. A lower mark would show that the limit
  // was not reached, and so that no early closing was put to the test.
  EXPECT_GE(env_.max_open, 10u);
  EXPECT_TRUE(env_.directories.empty());
  // The mark does not fall by itself; without the reset it would still read 10 after the walk
  // limited to three.
  env_.max_open = 0;
  EXPECT_EQ(walk_all(tree_, limited(std::nullopt, 3)), expected);
  EXPECT_EQ(env_.max_open, 3u);
}

}  // namespace
}  // namespace dirprobe
