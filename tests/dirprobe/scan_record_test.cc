/*
 * Checks how a root, an entry path, its metadata and an optional hash text become one JSON record,
 * and how the path helpers behave. The first tests call build_record directly against parts and
 * values written out by hand. The RecordBuilder test then takes build_record as its reference,
 * sending sequences of entries through one builder and comparing each result with a fresh build.
 * Whole records are compared as JSON text, so key order counts there.
 */
#include "scan_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_parts.h"
#include "toolkit/json.h"

namespace dirprobe {
namespace {

// want_root is the form the record shows: "/data/in" comes back as "/data/in/", while "r//"
// already ends in a slash and stays as it is.
struct SplitCase {
  const char* root;
  std::string entry;
  bool is_dir;
  const char* want_root;
  const char* want_directory;
  const char* want_filename;
  const char* want_ext;
};

class RecordSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RecordSplit, SplitsThePath) {
  const SplitCase& c = GetParam();
  toolkit::Value r = build_record(c.root, c.entry, FileMeta{}, c.is_dir, HashAlgo::kNone,
                                  std::nullopt, {});
  EXPECT_EQ(r.get("root")->as_string(), c.want_root) << c.entry;
  EXPECT_EQ(r.get("directory")->as_string(), c.want_directory) << c.entry;
  EXPECT_EQ(r.get("filename")->as_string(), c.want_filename) << c.entry;
  EXPECT_EQ(r.get("ext")->as_string(), c.want_ext) << c.entry;
}

// The extension is the text after the last dot, unless that dot opens the name: .bashrc has none,
// while .a.b splits into ".a" and "b". A trailing dot is dropped, so "..." gives "..". Directory
// names are not split.
INSTANTIATE_TEST_SUITE_P(
    Paths, RecordSplit,
    ::testing::Values(
        SplitCase{"/data/in", "/data/in/f.txt", false, "/data/in/", "", "f", "txt"},
        SplitCase{"/data/in/", "/data/in/a/b/f.tar.gz", false, "/data/in/", "a/b/", "f.tar", "gz"},
        SplitCase{"/", "/etc/x", false, "/", "etc/", "x", ""},
        SplitCase{".", "./README", false, "./", "", "README", ""},
        SplitCase{"r//", "r//s//t", false, "r//", "s/", "t", ""},
        SplitCase{"r", "r/.bashrc", false, "r/", "", ".bashrc", ""},
        SplitCase{"r", "r/.a.b", false, "r/", "", ".a", "b"},
        SplitCase{"r", "r/a.", false, "r/", "", "a", ""},
        SplitCase{"r", "r/...", false, "r/", "", "..", ""},
        SplitCase{"r", "r/my.dir", true, "r/", "", "my.dir", ""},
        // Backslashes: "/" in root and directory, kept in the file's own name.
        SplitCase{"C:\\data", "C:\\data/d\\x/f\\g.txt", false, "C:/data/", "d/x/", "f\\g", "txt"},
        // A name that is not UTF-8 gives an empty part; the other part survives.
        SplitCase{"r", "r/\xff\xfe.txt", false, "r/", "", "", "txt"},
        SplitCase{"r", "r/ok.\xff", false, "r/", "", "ok", ""},
        SplitCase{"r", "r/\xff", true, "r/", "", "", ""},
        SplitCase{"r", "r/bad\xff/f", false, "r/", "bad\xEF\xBF\xBD/", "f", ""},
        // An empty root (diff mode's, after trailing separators are removed).
        SplitCase{"", "/x/f", false, "", "/x/", "f", ""},
        SplitCase{"", "/f", false, "", "/", "f", ""},
        SplitCase{"", "a/b/f", false, "", "a/b/", "f", ""},
        // An entry that is not below the root keeps no directory.
        SplitCase{"/other", "/data/f", false, "/other/", "", "f", ""}));

// Without the last two arguments the file has no birth time, and its record shows created as 0.0.
FileMeta meta_of(uint64_t size, FileTime modified, bool has_birth = false, FileTime birth = {}) {
  FileMeta m;
  m.size = size;
  m.modified = modified;
  m.has_birth = has_birth;
  m.birth = birth;
  return m;
}

// The times are 2 s + 250000000 ns = 2.25 and 1 s + 500000000 ns = 1.5, both exact in binary.
TEST(BuildRecord, KeysValuesAndTheirOrder) {
  toolkit::Value r = build_record("r", "r/d/f.txt", meta_of(3, {1, 500000000}, true, {2, 250000000}),
                                  false, HashAlgo::kXxhash, std::string("00ab"), {});
  EXPECT_EQ(toolkit::to_json(r),
            R"({"kind":"file","root":"r/","directory":"d/","filename":"f","ext":"txt","size":3,)"
            R"("created":2.25,"changed":1.5,"hash":"00ab"})");
}

// The call passes a size of 4096 and a hash text, yet a directory must show 0 and null.
TEST(BuildRecord, DirectoryHasNoSizeExtensionOrHash) {
  toolkit::Value r = build_record("r", "r/my.dir", meta_of(4096, {7, 0}), true, HashAlgo::kXxhash,
                                  std::string("00ab"), {});
  EXPECT_EQ(toolkit::to_json(r),
            R"({"kind":"dir","root":"r/","directory":"","filename":"my.dir","ext":"","size":0,)"
            R"("created":0.0,"changed":7.0,"hash":null})");
}

TEST(BuildRecord, HashIsNullWithoutAlgorithmOrText) {
  for (auto [algo, text] : {std::pair{HashAlgo::kNone, std::optional<std::string>("ab")},
                            std::pair{HashAlgo::kBlake2b, std::optional<std::string>()}}) {
    toolkit::Value r = build_record("r", "r/f", FileMeta{}, false, algo, text, {});
    EXPECT_TRUE(r.get("hash")->is_null());
  }
}

// A time counts only when it is not negative and its nanoseconds stay below 1000000000. {-2,
// 500000000} means -1.5 s and gives 0.0; {5, 1000000000} gives 0.0, not 6.0.
TEST(BuildRecord, TimesOutsideTheEpochRangeAreZero) {
  struct Case {
    FileTime t;
    double seconds;
  };
  for (const Case& c : {Case{{1, 500000000}, 1.5}, Case{{-1, 0}, 0.0}, Case{{-2, 500000000}, 0.0},
                        Case{{5, 1000000000}, 0.0}, Case{{0, 0}, 0.0},
                        Case{{1700000000, 123456789}, 1700000000.0 + 123456789 / 1e9}}) {
    toolkit::Value r = build_record("r", "r/f", meta_of(0, c.t), false, HashAlgo::kNone, {}, {});
    EXPECT_EQ(r.get("changed")->as_double(), c.seconds) << c.t.sec << "." << c.t.nsec;
    // Zero must be a floating-point value too, so that the field keeps one type and prints as 0.0.
    EXPECT_TRUE(r.get("changed")->is_double());
  }
}

// A colliding pass-through key keeps its early place but takes the record's value: "size" stays
// second and changes from "big" to 9.
TEST(BuildRecord, PassthroughComesFirstAndRecordValuesWin) {
  Passthrough pass{{"job", toolkit::Value(1)}, {"size", toolkit::Value("big")}};
  toolkit::Value r = build_record("r", "r/f", meta_of(9, {1, 0}), false, HashAlgo::kNone, {}, pass);
  EXPECT_EQ(toolkit::to_json(r),
            R"({"job":1,"size":9,"kind":"file","root":"r/","directory":"","filename":"f","ext":"",)"
            R"("created":0.0,"changed":1.0,"hash":null})");
}

// One builder serves a whole walk, so nothing it keeps from earlier
// entries may show in a record: each must equal a fresh build, along
// sequences that change directory and come back, end in no name, hold
// names that are not UTF-8, and mix hashed and unhashed files.
TEST(RecordBuilder, EachRecordEqualsAFreshBuild) {
  struct Step {
    Step(std::string e, bool d = false, std::optional<std::string> h = {})
        : entry(std::move(e)), is_dir(d), hash(std::move(h)) {}
    std::string entry;
    bool is_dir;
    std::optional<std::string> hash;
  };
  struct Sequence {
    const char* root;
    std::vector<Step> steps;
  };
  const std::string h = "0123456789abcdef0123";
  // The directories in "r/ab/f" and "r/cd/g" have equal length, so telling them apart by length
  // alone would repeat the old one. Under the empty root, "/x/f" and "x/f" must stay distinct as
  // well.
  const Sequence sequences[] = {
      {"r",
       {{"r/a/f.txt", false, h}, {"r/a/g"}, {"r/a/b", true}, {"r/a/b/x.y", false, h}, {"r/a/h"}, {"r/f"},
        {"r/a/"}, {"r/a/i"}, {"r/a/."}, {"r/a/j", false, h}, {"r/a/.."}, {"r/a/k"}, {"r/bad\xff/f"},
        {"r/bad\xff/\xff.txt"}, {"r/back\\slash/f"}, {"r/back\\slash/g.tar.gz", false, h},
        {"r/a long directory name/and a long file name.txt"}, {"r/a long directory name/x"}, {"r/ab/f"}, {"r/cd/g"}}},
      {"", {{"/x/f"}, {"/x/g"}, {"x/f"}, {"x/g"}, {"/f"}, {"f"}, {"g", true}, {"/"}, {"/h"}}},
      {"/", {{"/etc/x"}, {"/etc/y"}, {"/z"}, {"/etc/"}, {"/etc/w"}}},
      {"r//", {{"r//s//t"}, {"r//s//u"}, {"r//s/v"}, {"r//./s/w"}}},
      {"r/x", {{"r/x"}, {"r/y"}, {"r/x/z"}, {"r/y"}}},
      {"/other", {{"/data/f"}, {"/data/g"}, {"/other/h"}, {"/data/i"}}},
  };
  // Two of these keys also belong to the record, so each build must overwrite them. A directory or
  // hash left from the step before would show.
  const Passthrough passthrough{{"job", toolkit::Value(1)}, {"directory", toolkit::Value("x")},
                                {"hash", toolkit::Value("h")}};
  for (const Sequence& seq : sequences) {
    for (const Passthrough& pass : {Passthrough{}, passthrough}) {
      for (HashAlgo algo : {HashAlgo::kNone, HashAlgo::kXxhash}) {
        const RecordRoot root(seq.root);
        RecordBuilder builder(root, algo, pass);
        int64_t n = 0;
        for (const Step& step : seq.steps) {
          ++n;
          // Size and modification time follow the step number and every second step has a birth
          // time, so metadata carried over from the previous entry makes the texts differ.
          const FileMeta meta = meta_of(static_cast<uint64_t>(n), {n, 0}, n % 2 == 0, {1, 0});
          const std::string want = toolkit::to_json(
              build_record(seq.root, step.entry, meta, step.is_dir, algo, step.hash, pass));
          EXPECT_EQ(toolkit::to_json(builder.build(step.entry, meta, step.is_dir, step.hash)), want)
              << "root " << seq.root << ", entry " << step.entry;
        }
      }
    }
  }
}

// Empty text stays empty; turning it into "/" would make an empty directory look like the
// filesystem root. A trailing backslash counts as the slash once it is turned.
TEST(DirString, AddsOneSlashAndTurnsBackslashes) {
  EXPECT_EQ(dir_string(""), "");
  EXPECT_EQ(dir_string("a"), "a/");
  EXPECT_EQ(dir_string("a/"), "a/");
  EXPECT_EQ(dir_string("a\\b\\"), "a/b/");
  EXPECT_EQ(dir_string("/"), "/");
}

// The path must begin with the root's whole components, so "/a/bc/d" is not below "/a/b". Repeated
// slashes and "." components do not hinder the match. The rest keeps its inner separators and
// loses trailing ones: "a/b//c/" under "a/" gives "b//c". A path equal to the root gives an empty
// string, not nullopt.
TEST(StripRoot, ComparesComponentByComponent) {
  struct Case {
    const char* root;
    const char* path;
    std::optional<std::string> rest;
  };
  for (const Case& c : {Case{"/a/b", "/a/b/c/d", "c/d"}, Case{"/a/b/", "/a//b/c", "c"},
                        Case{"a/./b", "a/b/c", "c"}, Case{"./a", "./a/x", "x"},
                        Case{"/a/b", "/a/bc/d", std::nullopt}, Case{"a", "a", ""},
                        Case{"", "/x/y", "/x/y"}, Case{"/a", "a/x", std::nullopt},
                        Case{"a", "a/./b/.", "b"}, Case{"a/", "a/b//c/", "b//c"},
                        Case{"", "./a/", "./a"}}) {
    EXPECT_EQ(strip_root(c.root, c.path), c.rest) << c.root << " " << c.path;
  }
}

}  // namespace
}  // namespace dirprobe
