/*
 * Runs whole scans over real temporary directory trees and compares what they report. A test
 * builds files in tree_, passes an item and a settings text to run_item, and summarize shortens
 * the raw JSON lines to forms such as "file d/f", with the tree's root written as R. The fixture
 * puts env_ in place of the system calls, so a test can make a listing, an open or a metadata read
 * fail by path ending. Results are compared in order where order is promised and as a multiset
 * where siblings may come in any order. The last test needs no files: it compares HiddenTest with
 * is_hidden along a made-up walk.
 */
#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "capture.h"
#include "fifo_race.h"
#include "temp_tree.h"
#include "toolkit/sys.h"

namespace dirprobe {
namespace {

using dirprobe::testing::json;
using dirprobe::testing::run_item;
using dirprobe::testing::summarize;
using dirprobe::testing::TempTree;
using Lines = std::vector<std::string>;

// An empty suffix matches nothing, unlike the usual rule. InjectingEnv relies on this: its texts
// start empty, and with the usual rule every call would fail.
bool ends_with(std::string_view s, std::string_view suffix) {
  return !suffix.empty() && s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Fails chosen calls: listing a directory, opening a file, reading metadata,
// each for paths that end in the given text.
class InjectingEnv : public toolkit::sys::Env {
 public:
  // O_DIRECTORY tells a listing from a file open, so deny_open has no effect on directories opened
  // with that flag. The path may be relative to dirfd, which is why only its end is compared.
  int openat(int dirfd, const char* path, int flags, mode_t mode) override {
    if ((flags & O_DIRECTORY) && ends_with(path, deny_listing)) return fail(EACCES);
    if (!(flags & O_DIRECTORY) && ends_with(path, deny_open)) return fail(EACCES);
    return Env::openat(dirfd, path, flags, mode);
  }
  // The file stays on disk; only its metadata read reports that it is gone.
  int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) override {
    if (ends_with(path, vanish)) return fail(ENOENT);
    return Env::statx(dirfd, path, flags, mask, out);
  }
  std::string deny_listing, deny_open, vanish;

 private:
  // Follows the system call convention of -1 with the reason in errno, so callers take their
  // normal error path.
  static int fail(int code) {
    errno = code;
    return -1;
  }
};

// The installed pointer refers to a member of the fixture, so TearDown must clear it before env_
// is destroyed. Each test gets a new fixture and so starts with no failures set.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override { toolkit::sys::set_env_for_testing(&env_); }
  void TearDown() override { toolkit::sys::set_env_for_testing(nullptr); }

  // Building the map directly spares the path the escaping that JSON text would need.
  toolkit::Value item(const std::string& path) {
    toolkit::Map m;
    m.insert("path", path);
    return toolkit::Value(std::move(m));
  }
  // An empty root stands for the tree's own root. Lines are shortened against the tree's root even
  // when another root is scanned, so a file used as root shows as R/plain.
  Lines scan(const std::string& settings, const std::string& root = "") {
    return summarize(run_item(item(root.empty() ? tree_.root() : root), settings), tree_.root());
  }
  // The same lines in any order, for walks over several siblings.
  std::multiset<std::string> scan_set(const std::string& settings) {
    // A multiset keeps duplicates, so an entry reported twice still fails the comparison.
    Lines lines = scan(settings);
    return {lines.begin(), lines.end()};
  }

  InjectingEnv env_;
  TempTree tree_;
};

using Set = std::multiset<std::string>;

// The text after "@" is the item's path when it has a string under "path", even an empty one, and
// otherwise the whole item as JSON. The key is case-sensitive, so "Path" does not count.
TEST_F(ScanTest, ItemsThatCannotBeScanned) {
  tree_.file("plain", "x");
  struct Case {
    std::string item;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"path":")" + tree_.path("plain") + "\"}", "error scan: not a directory: R/plain @ R/plain"},
           {R"({"path":")" + tree_.path("missing") + "\"}",
            "error scan: not a directory: R/missing @ R/missing"},
           {R"({"path":""})", "error scan: not a directory:  @ "},
           {"5", "error missing v.path @ 5"},
           {"{}", "error missing v.path @ {}"},
           {R"({"path":1})", R"(error missing v.path @ {"path":1})"},
           {R"({"Path":"/"})", R"(error missing v.path @ {"Path":"/"})"},
       }) {
    EXPECT_EQ(summarize(run_item(json(c.item), "{}"), tree_.root()), Lines{c.line}) << c.item;
  }
}

TEST_F(ScanTest, BadSettingsFailEveryItemInEitherMode) {
  tree_.file("f", "x");
  const std::string msg =
      "error bad settings: unknown field `accept_meta`, expected one of `mode`, `return`, "
      "`include`, `exclude`, `depth`, `hidden`, `follow_symlinks`, `hash`, `min_size`, "
      "`max_size`, `passthrough_input` @ R";
  EXPECT_EQ(scan(R"({"accept_meta":true})"), Lines{msg});
  EXPECT_EQ(scan(R"({"mode":"diff","accept_meta":true})"), Lines{msg});
}

// The root is depth 0 and is not reported itself, so a limit of 0 gives nothing. At depth 1 the
// directory d is reported but not entered; depth 2 adds d/mid and still leaves out d/e/low.
TEST_F(ScanTest, DepthLimits) {
  tree_.file("top", "x");
  tree_.dir("d/e");
  tree_.file("d/mid", "x");
  tree_.file("d/e/low", "x");
  EXPECT_EQ(scan(R"({"depth":0,"return":"both"})"), Lines{});
  EXPECT_EQ(scan_set(R"({"depth":1,"return":"both"})"), (Set{"file top", "dir d"}));
  EXPECT_EQ(scan_set(R"({"depth":2})"), (Set{"file top", "file d/mid"}));
}

// A hidden directory hides everything below it: "o" has a plain name but lies under .git, so it is
// left out by default.
TEST_F(ScanTest, HiddenEntries) {
  tree_.dir(".git/objects");
  tree_.file(".git/objects/o", "x");
  tree_.file(".hidden", "x");
  tree_.dir("d");
  tree_.file("d/.rc", "x");
  tree_.file("d/seen", "x");
  EXPECT_EQ(scan_set("{}"), (Set{"file d/seen"}));
  EXPECT_EQ(scan_set(R"({"hidden":true})"),
            (Set{"file .git/objects/o", "file .hidden", "file d/.rc", "file d/seen"}));
  // A root whose own name starts with "." still reports its entries.
  tree_.file(".git/config", "x");
  Lines lines = summarize(run_item(item(tree_.path(".git")), "{}"), tree_.path(".git"));
  EXPECT_EQ(Set(lines.begin(), lines.end()), (Set{"file config", "file objects/o"}));
}

// The tree is a single chain, so the exact order can be checked: a directory comes before what it
// holds.
TEST_F(ScanTest, ReturnKinds) {
  tree_.dir("d/e");
  tree_.file("d/e/f", "abc");
  EXPECT_EQ(scan(R"({"return":"files"})"), Lines{"file d/e/f"});
  EXPECT_EQ(scan(R"({"return":"dirs"})"), (Lines{"dir d", "dir d/e"}));
  EXPECT_EQ(scan(R"({"return":"both"})"), (Lines{"dir d", "dir d/e", "file d/e/f"}));
  Lines raw = run_item(item(tree_.root()), R"({"return":"dirs"})");
  for (const std::string& line : raw) {
    toolkit::Value v = json(line);
    // Some output lines carry no record under "v" and are passed over.
    if (!v.get("v")) continue;
    EXPECT_EQ(v.get("v")->get("size")->as_u64(), 0u);
    EXPECT_TRUE(v.get("v")->get("hash")->is_null());
  }
}

TEST_F(ScanTest, IncludeAndExcludeGlobs) {
  tree_.dir("a/b");
  tree_.file("a/b/c.txt", "x");
  tree_.file("a/b/c.log", "x");
  tree_.dir("build");
  tree_.file("build/x.o", "x");
  tree_.dir("sub/deeper");
  tree_.file("sub/inner.txt", "x");
  EXPECT_EQ(scan_set(R"({"include":"*.txt"})"), (Set{"file a/b/c.txt", "file sub/inner.txt"}));
  // A directory's name matches that directory, not what lies below it.
  EXPECT_EQ(scan_set(R"({"include":"sub","return":"both"})"), (Set{"dir sub"}));
  EXPECT_EQ(scan_set(R"({"exclude":"build","return":"both"})"),
            (Set{"dir a", "dir a/b", "file a/b/c.txt", "file a/b/c.log", "file build/x.o",
                 "dir sub", "dir sub/deeper", "file sub/inner.txt"}));
  // The include pattern admits c.txt, c.log and x.o. The exclude patterns then remove x.o and
  // c.log, so exclusion wins where both match.
  EXPECT_EQ(scan_set(R"({"exclude":["build/**","*.log"],"include":"{a,build}/**"})"),
            (Set{"file a/b/c.txt"}));
}

// Only the matching sees a slash; the reported name keeps its backslash.
TEST_F(ScanTest, BackslashInANameMatchesAsSlash) {
  tree_.file("a\\b.txt", "x");
  EXPECT_EQ(scan(R"({"include":"a/b.txt"})"), Lines{"file a\\b.txt"});
}

TEST_F(ScanTest, BadPatternsReportTheFirstFault) {
  tree_.file("plain", "x");
  const std::string unclosed = "error parsing glob '[a': unclosed character class; missing ']'";
  // "ok" is valid, so "[a" is the first fault. It decides the message even though "b**" and the
  // exclude pattern follow, which shows that include patterns are handled before exclude patterns.
  EXPECT_EQ(scan(R"({"include":["ok","[a","b**"],"exclude":"{x"})"),
            Lines{"error scan: invalid glob '[a': " + unclosed + " @ R"});
  EXPECT_EQ(scan(R"({"exclude":"{x"})"),
            Lines{"error scan: invalid glob '{x': error parsing glob '{x': unclosed alternate group; "
                  "missing '}' (maybe escape '{' with '[{]'?) @ R"});
  // The root is checked before the patterns.
  EXPECT_EQ(scan(R"({"include":"[a"})", tree_.path("plain")),
            Lines{"error scan: not a directory: R/plain @ R/plain"});
}

// With both bounds at 3 only the three-byte file remains, while d passes because bounds do not
// apply to directories. A minimum above the maximum is not an error; it simply matches no file.
TEST_F(ScanTest, SizeBoundsAreInclusiveAndSkipDirectories) {
  tree_.file("two", "22");
  tree_.file("three", "333");
  tree_.file("four", "4444");
  tree_.dir("d");
  EXPECT_EQ(scan_set(R"({"min_size":3,"max_size":3,"return":"both"})"), (Set{"file three", "dir d"}));
  EXPECT_EQ(scan_set(R"({"min_size":3})"), (Set{"file three", "file four"}));
  EXPECT_EQ(scan_set(R"({"max_size":3})"), (Set{"file two", "file three"}));
  EXPECT_EQ(scan(R"({"min_size":10,"max_size":5})"), Lines{});
}

// Links are skipped silently by default, even the broken one. When followed, d/up leads back to
// the root and is reported as a loop instead of being walked again, and d/gone gives an error. The
// pipe, the link to it and the link to /dev/null are not regular files and yield neither record
// nor warning.
TEST_F(ScanTest, SymbolicLinks) {
  tree_.file("target.txt", "12345");
  tree_.dir("d");
  tree_.link("d/to-file.txt", "../target.txt");
  tree_.link("d/up", "..");
  tree_.link("d/gone", "nowhere");
  tree_.fifo("d/pipe");
  tree_.link("d/to-pipe", "pipe");
  tree_.link("d/null", "/dev/null");
  EXPECT_EQ(scan_set("{}"), (Set{"file target.txt"}));
  EXPECT_EQ(scan_set(R"({"follow_symlinks":true})"),
            (Set{"file target.txt", "file d/to-file.txt",
                 "error walk: File system loop found: R/d/up points to an ancestor R @ R",
                 "error walk: IO error for operation on R/d/gone: No such file or directory (os error 2) @ R"}));
  // The followed link carries its target's size and hash.
  for (const std::string& line : run_item(item(tree_.root()), R"({"follow_symlinks":true})")) {
    toolkit::Value v = json(line);
    const toolkit::Value* r = v.get("v");
    if (!r) continue;
    // Both records must show 5, the length of "12345". The link's own size would be 13, the length
    // of "../target.txt".
    EXPECT_EQ(r->get("size")->as_u64(), 5u);
  }
}

// The setting governs links met during the walk; a root that is itself a link is resolved even
// with following off.
TEST_F(ScanTest, RootLinkIsWalkedWithoutFollowing) {
  tree_.dir("real");
  tree_.file("real/f", "x");
  tree_.link("alias", "real");
  Lines lines = summarize(run_item(item(tree_.path("alias")), "{}"), tree_.path("alias"));
  EXPECT_EQ(lines, Lines{"file f"});
}

TEST_F(ScanTest, UnreadableSubdirectoryIsReportedAfterItsOwnRecord) {
  tree_.dir("locked/inner");
  tree_.file("locked/inner/f", "x");
  tree_.file("sibling", "x");
  env_.deny_listing = "locked";
  Lines lines = scan(R"({"return":"both"})");
  auto at = std::find(lines.begin(), lines.end(), "dir locked");
  // These two assertions stop the test before an iterator at the end is dereferenced. The sibling
  // may come before or after the pair, so the complete result is compared as a set below.
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1),
            "error walk: IO error for operation on R/locked: Permission denied (os error 13) @ R");
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"dir locked", *(at + 1), "file sibling"}));
}

// The root passes the directory check and fails only when it is listed, hence a walk error and not
// "not a directory".
TEST_F(ScanTest, UnreadableRootGivesOneWarningOnly) {
  tree_.file("f", "x");
  env_.deny_listing = tree_.root();
  EXPECT_EQ(scan("{}"),
            Lines{"error walk: IO error for operation on R: Permission denied (os error 13) @ R"});
}

// A failed hash costs the record only its hash: the warning comes first, then the record with
// null. With hashing off, the denied open causes no warning.
TEST_F(ScanTest, UnreadableFileIsHashedAsNull) {
  tree_.file("secret", "x");
  env_.deny_open = "secret";
  Lines raw = run_item(item(tree_.root()), "{}");
  EXPECT_EQ(summarize(raw, tree_.root()),
            (Lines{"error hash: Permission denied (os error 13) @ R/secret", "file secret"}));
  EXPECT_NE(raw.back().find("\"hash\":null"), std::string::npos);
  EXPECT_EQ(scan(R"({"hash":"none"})"), Lines{"file secret"});
}

// Opening a FIFO for reading normally blocks until a writer appears, so a file swapped for one
// between the walk and the hash could stall the scan.
TEST_F(ScanTest, FileThatBecomesAFifoBeforeItsHashGivesAWarningNotAWait) {
  tree_.file("racy", "x");
  tree_.file("stays", "x");
  testing::FifoUnblocker unblocker(tree_.path("racy"));
  testing::FifoOnOpenEnv env(tree_.path("racy"), "racy");
  Lines raw = run_item(item(tree_.root()), "{}");
  // If the swap had not happened the warning would be missing too, so this check comes first to
  // tell the two failures apart.
  ASSERT_TRUE(env.swapped());
  Lines lines = summarize(raw, tree_.root());
  auto warning = std::find(lines.begin(), lines.end(), "error hash: not a regular file @ R/racy");
  ASSERT_NE(warning, lines.end());
  ASSERT_NE(warning + 1, lines.end());
  EXPECT_EQ(*(warning + 1), "file racy");
  EXPECT_EQ(Set(lines.begin(), lines.end()), (Set{*warning, "file racy", "file stays"}));
  for (const std::string& line : raw) {
    if (line.find(R"("filename":"racy")") != line.npos) {
      EXPECT_NE(line.find(R"("hash":null)"), line.npos);
    }
  }
}

// Without metadata there is no record at all, in contrast to a failed hash, and the walk goes on
// to the other file.
TEST_F(ScanTest, FileThatVanishesBeforeItsMetadataIsReadGivesAWarning) {
  tree_.file("vanishing", "x");
  tree_.file("stays", "x");
  env_.vanish = "vanishing";
  EXPECT_EQ(scan_set("{}"),
            (Set{"error metadata: No such file or directory (os error 2) @ R/vanishing", "file stays"}));
}

// "path" itself is not copied, but "Path" is a different key and passes through. "size" keeps the
// second place from the input and takes the file's real size, 1.
TEST_F(ScanTest, PassthroughFieldsComeFirst) {
  tree_.file("f.txt", "x");
  toolkit::Value v = json(R"({"job":"j1","path":")" + tree_.root() + R"(","size":"big","Path":1})");
  Lines raw = run_item(v, R"({"passthrough_input":true})");
  ASSERT_EQ(raw.size(), 2u);
  toolkit::Value record = *json(raw[1]).get("v");
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.as_object()) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"job", "size", "Path", "kind", "root", "directory",
                                            "filename", "ext", "created", "changed", "hash"}));
  EXPECT_EQ(record.get("size")->as_u64(), 1u);
  // Without the setting nothing is copied.
  raw = run_item(v, "{}");
  EXPECT_EQ(json(raw[1]).get("v")->as_object().at(0).first, "kind");
}

TEST_F(ScanTest, NamesThatAreNotUtf8OrHoldNewlines) {
  tree_.dir("bad\xfe");
  tree_.file("bad\xfe/\xff.txt", "x");
  tree_.file("two\nlines", "x");
  // A bad byte in a directory becomes the replacement character, while a file's name that is not
  // UTF-8 becomes empty, leaving only ".txt".
  EXPECT_EQ(scan_set("{}"), (Set{"file bad\xEF\xBF\xBD/.txt", "file two\nlines"}));
  Lines raw = run_item(item(tree_.root()), "{}");
  // The raw literal looks for a backslash followed by n, so the newline must be escaped and the
  // record must stay on one output line.
  EXPECT_EQ(std::count_if(raw.begin(), raw.end(),
                          [](const std::string& l) { return l.find(R"("filename":"two\nlines")") != l.npos; }),
            1);
}

// Each of the 30 levels holds one file, and the expected set grows in the same loop, so a level
// that is lost or visited twice shows.
TEST_F(ScanTest, DeepTreeBeyondTheHandleLimit) {
  std::string rel;
  Set expected;
  for (int level = 0; level < 30; ++level) {
    if (!rel.empty()) rel += '/';
    rel += "d";
    tree_.dir(rel);
    tree_.file(rel + "/f", "x");
    expected.insert("file " + rel + "/f");
  }
  EXPECT_EQ(scan_set(R"({"hash":"none"})"), expected);
}

// The hidden test keeps its answer for the part of the path before the
// name; along walk-like sequences that enter hidden directories, leave them
// and come back, it must answer as is_hidden does for every entry.
TEST(HiddenTest, AnswersAsIsHiddenAlongAWalk) {
  // (directories below the root, each ending in "/", then the name)
  const std::pair<std::string, std::string> entries[] = {
      {"", "a"},         {"", ".b"},         {".b/", "c"},      {".b/", "d"},     {".b/c/", "e"},
      {".b/", "f"},      {"", "g"},          {"a/", ".h"},      {"a/", "i"},      {"a/.h/", "j"},
      {"a/", "k"},       {"", ".\xff"},      {".\xff/", "l"},   {".\xff/", ".m"}, {"n.o/", "p"},
      {"a/b.c/.d/", "q"}, {"a/b.c/.d/", ".r"}, {"a/b.c/", "s"},   {"xy/", "t"},
      {".y/", "u"},      {"xy/", "v"},       {"", "w"}};
  for (const char* root : {"r", "r/", ".hidden", "/", ".", "r//./", "a/..", "./.x"}) {
    const PathRoot path_root(root);
    // One object answers for the whole sequence, so its stored answer is carried from entry to
    // entry. "xy/", ".y/" and "xy/" again have equal length but different answers, which a check
    // by length alone would get wrong.
    HiddenTest hidden(path_root);
    // The slash is added only when the root lacks one, so "/" does not turn into "//".
    const std::string base = std::string(root) + (std::string_view(root).ends_with('/') ? "" : "/");
    for (const auto& [dirs, name] : entries) {
      const std::string path = base + dirs + name;
      EXPECT_EQ(hidden(path, name), is_hidden(path_root, path)) << "root " << root << ", entry " << path;
    }
  }
}

}  // namespace
}  // namespace dirprobe
