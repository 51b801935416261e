/*
 * Checks how stored records are compared with the file system, mostly by running the processor in
 * the test process. The fixture builds a small tree and scans it to get a genuine record; a test
 * then alters the record or the tree and sends the record back in diff mode. An unchanged file
 * gives no record, so silence is a result here, while removed and modified ones come back with an
 * "action" field. Expected records are built from the input or a fresh scan and compared as JSON
 * text, which makes key order part of the check.
 */
#include "diff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "envelope_out.h"
#include "fifo_race.h"
#include "temp_tree.h"
#include "toolkit/sys.h"

namespace dirprobe {
namespace {

using dirprobe::testing::json;
using dirprobe::testing::run_item;
using dirprobe::testing::TempTree;
using toolkit::Value;

TEST(RecordPath, RebuildsThePath) {
  struct Case {
    const char* record;
    // Empty when the record has no text "root" or no text "filename", or is no object at all.
    std::optional<std::string> path;
  };
  // The parts are joined as they stand, with no separator put in: "/r", "d" and "f" give "/rdf". A
  // directory, ext or kind that is not text counts as absent. The extension is added when kind is
  // absent or exactly "file", so "dir" and even "File" leave it off.
  for (const Case& c : std::vector<Case>{
           {R"({"root":"/r/","directory":"d/","filename":"f","ext":"txt"})", "/r/d/f.txt"},
           {R"({"root":"/r/","filename":"f","ext":"txt"})", "/r/f.txt"},
           {R"({"root":"/r/","directory":5,"filename":"f","ext":"txt"})", "/r/f.txt"},
           {R"({"root":"/r","directory":"d","filename":"f"})", "/rdf"},
           {R"({"root":"/r/","filename":"f","ext":""})", "/r/f"},
           {R"({"root":"/r/","filename":"f","ext":3})", "/r/f"},
           {R"({"root":"/r/","filename":"f","ext":"gz","kind":"file"})", "/r/f.gz"},
           {R"({"root":"/r/","filename":"f","ext":"gz","kind":7})", "/r/f.gz"},
           {R"({"root":"/r/","filename":"f","ext":"gz","kind":"dir"})", "/r/f"},
           {R"({"root":"/r/","filename":"f","ext":"gz","kind":"File"})", "/r/f"},
           {R"({"filename":"f"})", std::nullopt},
           {R"({"root":"/r/","filename":null})", std::nullopt},
           {R"({"root":1,"filename":"f"})", std::nullopt},
           {R"(["/r/","f"])", std::nullopt},
       }) {
    EXPECT_EQ(record_path(json(c.record)), c.path) << c.record;
  }
}

// Key names are compared with case, so "Root" passes while "root" is dropped. "action" passes too,
// and the surviving keys keep their input order.
TEST(CollectDiffPassthrough, KeepsEveryKeyButTheRecordsOwn) {
  Value record = json(R"({"job":1,"kind":"file","Root":2,"ext":"","root":"/","size":0,"hash":null,)"
                      R"("created":0,"changed":0,"filename":"f","directory":"","action":"x"})");
  Passthrough pass = collect_diff_passthrough(record);
  std::vector<std::string> keys;
  for (const auto& [key, value] : pass) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"job", "Root", "action"}));
}

// A one-file tree and the record full mode writes for that file.
class DiffTest : public ::testing::Test {
 protected:
  // The time is set after the content because writing the file would move it. 1000 s and 500000000
  // ns make the 1000.5 that the time cases below are measured against.
  void SetUp() override {
    tree_.dir("d");
    tree_.file("d/f.txt", "0123456789");
    tree_.set_mtime("d/f.txt", 1000, 500000000);
    record_ = scan_one();
  }
  // A test may have installed an environment that lives on its own stack; dropping the pointer
  // here keeps later tests from calling into a dead object.
  void TearDown() override { toolkit::sys::set_env_for_testing(nullptr); }

  Value scan_one(const std::string& settings = "{}") {
    toolkit::Map item;
    item.insert("path", tree_.root());
    for (const std::string& line : run_item(Value(std::move(item)), settings)) {
      // Lines without "v" are skipped, and the first one that has it ends the search, so the tree
      // should yield the wanted record first.
      Value v = json(line);
      if (const Value* r = v.get("v")) return *r;
    }
    ADD_FAILURE() << "no record";
    return Value();
  }

  // The records diff mode emits for `input` (errors as "error: <text>").
  std::vector<Value> diff(const Value& input, const std::string& settings = R"({"mode":"diff"})") {
    std::vector<Value> out;
    for (const std::string& line : run_item(input, settings)) {
      Value v = json(line);
      if (const Value* r = v.get("v")) out.push_back(*r);
      // An error becomes a text value while a record stays an object; outcome() tells the two
      // apart by that.
      if (v.get("error")) out.push_back(Value("error: " + std::string(v.get("error")->as_string())));
    }
    return out;
  }

  // "unchanged", "removed", "modified" or the error, for one input.
  std::string outcome(const Value& input, const std::string& settings = R"({"mode":"diff"})") {
    std::vector<Value> out = diff(input, settings);
    if (out.empty()) return "unchanged";
    // A wrong count is reported but does not stop the helper, which goes on to judge the first
    // result.
    EXPECT_EQ(out.size(), 1u);
    if (out[0].is_string()) return std::string(out[0].as_string());
    return std::string(out[0].get("action")->as_string());
  }

  // Works on a copy, so record_ stays as scanned. Inserting a key that exists replaces its value
  // and keeps its position.
  Value with(const std::string& key, Value value) const {
    Value r = record_;
    r.as_object().insert(key, std::move(value));
    return r;
  }

  TempTree tree_;
  Value record_;
};

TEST_F(DiffTest, ComparisonOfHashSizeAndTime) {
  const std::string hash(record_.get("hash")->as_string());
  std::string upper = hash;
  // Same digits, other case: the hash is compared as exact text, so this one must count as
  // different.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string xxhash = R"({"mode":"diff"})";
  const std::string none = R"({"mode":"diff","hash":"none"})";
  const std::string blake = R"({"mode":"diff","hash":"blake2b"})";
  struct Case {
    const char* label;
    Value record;
    std::string settings;
    const char* expected;
  };
  // The file holds 10 bytes and has time 1000.5. Size must be an integer equal to that, so 10.0
  // and "10" both fail. Time has a small tolerance: 1000.5005 is off by 0.0005 and passes,
  // 1000.498 is off by 0.002 and does not.
  for (const Case& c : std::vector<Case>{
           {"as written", record_, xxhash, "unchanged"},
           {"as written, hash none", record_, none, "unchanged"},
           // A matching hash decides alone, a differing one too.
           {"hash matches, size wrong", with("size", Value(99)), xxhash, "unchanged"},
           {"hash matches, time wrong", with("changed", Value(5.0)), xxhash, "unchanged"},
           {"hash differs", with("hash", Value("0000000000000000")), xxhash, "modified"},
           {"hash in capitals", with("hash", Value(upper)), xxhash, "modified"},
           {"hash of the other kind", with("hash", Value(hash)), blake, "modified"},
           // Without a usable hash text, size and time decide.
           {"hash null", with("hash", Value()), xxhash, "unchanged"},
           {"hash text ignored with none", with("hash", Value("00")), none, "unchanged"},
           {"size 10.0", with("size", Value(10.0)), none, "modified"},
           {"size as text", with("size", Value("10")), none, "modified"},
           {"size -1", with("size", Value(-1)), none, "modified"},
           {"size missing", [&] { Value r = record_; r.as_object().erase("size"); return r; }(), none,
            "modified"},
           {"size 11", with("size", Value(11)), none, "modified"},
           {"time off by 0.0005", with("changed", Value(1000.5005)), none, "unchanged"},
           {"time off by 0.002", with("changed", Value(1000.498)), none, "modified"},
           {"time as text", with("changed", Value("1000.5")), none, "modified"},
       }) {
    EXPECT_EQ(outcome(c.record, c.settings), c.expected) << c.label;
  }
  // With a whole-second time on disk, a record holding the integer 1000 must match as well as a
  // floating-point one would. Hashing is off so that the time gets to decide.
  tree_.set_mtime("d/f.txt", 1000, 0);
  EXPECT_EQ(outcome(with("changed", Value(1000)), none), "unchanged") << "integer time";
}

TEST_F(DiffTest, RemovedFilesAreACopyOfTheInputWithAction) {
  Value input = json(R"({"job":"j","action":"old","x":1})");
  // The record's fields go in after the extra ones, which leaves "action" at index 1, where the
  // check below expects to find it again.
  for (const auto& [key, value] : record_.as_object()) input.as_object().insert(key, value);
  std::filesystem::remove(tree_.path("d/f.txt"));
  std::vector<Value> out = diff(input);  // passthrough_input is false
  ASSERT_EQ(out.size(), 1u);
  Value expected = input;
  expected.as_object().insert("action", "removed");
  EXPECT_EQ(toolkit::to_json(out[0]), toolkit::to_json(expected));
  EXPECT_EQ(out[0].as_object().at(1).first, "action");

  // The scanned record has no "action" yet, so here the key is appended at the end instead of
  // being replaced in place.
  out = diff(record_);
  ASSERT_EQ(out.size(), 1u);
  Value appended = record_;
  appended.as_object().insert("action", "removed");
  EXPECT_EQ(toolkit::to_json(out[0]), toolkit::to_json(appended));
}

TEST_F(DiffTest, WhatCountsAsRemoved) {
  struct Case {
    const char* label;
    std::function<void()> change;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"link to a regular file is compared through it",
            [&] {
              std::filesystem::rename(tree_.path("d/f.txt"), tree_.path("real"));
              tree_.link("d/f.txt", "../real");
            },
            "unchanged"},
           {"dangling link",
            [&] {
              std::filesystem::remove(tree_.path("d/f.txt"));
              tree_.link("d/f.txt", "nowhere");
            },
            "removed"},
           {"now a directory",
            [&] {
              std::filesystem::remove(tree_.path("d/f.txt"));
              tree_.dir("d/f.txt");
            },
            "removed"},
           {"now a fifo",
            [&] {
              std::filesystem::remove(tree_.path("d/f.txt"));
              tree_.fifo("d/f.txt");
            },
            "removed"},
           {"gone", [&] { std::filesystem::remove(tree_.path("d/f.txt")); }, "removed"},
       }) {
    // The previous case may have left a link, a directory or a fifo under this name, so the file
    // is rebuilt with the content and time that record_ describes. "real" lies outside "d" and has
    // to go separately; removing it when it does not exist is no error.
    std::filesystem::remove_all(tree_.path("d"));
    std::filesystem::remove(tree_.path("real"));
    tree_.dir("d");
    tree_.file("d/f.txt", "0123456789");
    tree_.set_mtime("d/f.txt", 1000, 500000000);
    c.change();
    EXPECT_EQ(outcome(record_), c.expected) << c.label;
  }
}

TEST_F(DiffTest, ModifiedRecordIsRebuiltFromTheFile) {
  tree_.file("d/f.txt", "grown: 0123456789");
  tree_.set_mtime("d/f.txt", 2000, 250000000);
  // Scanned after the change, this is the record that diff mode has to reproduce.
  Value current = scan_one();
  Value input = json(R"({"job":"j","action":"earlier"})");
  for (const auto& [key, value] : record_.as_object()) input.as_object().insert(key, value);
  // The extra separators must not survive: the expected records below carry the root as a plain
  // scan writes it.
  input.as_object().insert("root", tree_.root() + "//");

  // Without passthrough_input: the record of the file as it is now.
  std::vector<Value> out = diff(input);
  ASSERT_EQ(out.size(), 1u);
  // Neither "job" nor the old "action" is carried over; the new action comes last, after the
  // scanned fields.
  Value expected = current;
  expected.as_object().insert("action", "modified");
  EXPECT_EQ(toolkit::to_json(out[0]), toolkit::to_json(expected));

  // With it: the input's own fields first, "action" kept in its place.
  out = diff(input, R"({"mode":"diff","passthrough_input":true})");
  ASSERT_EQ(out.size(), 1u);
  Value with_fields = json(R"({"job":"j","action":"modified"})");
  for (const auto& [key, value] : current.as_object()) with_fields.as_object().insert(key, value);
  EXPECT_EQ(toolkit::to_json(out[0]), toolkit::to_json(with_fields));

  // hash none rebuilds without a hash.
  out = diff(input, R"({"mode":"diff","hash":"none"})");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].get("hash")->is_null());
}

TEST_F(DiffTest, RootMadeOfSeparatorsBecomesEmpty) {
  tree_.file("d/f.txt", "changed content");
  Value input = record_;
  // For a tree at "/tmp/t" this is "tmp/t/d/", so that root "/" and this directory still join to
  // the real path.
  std::string below_slash = tree_.root().substr(1) + "/d/";
  input.as_object().insert("root", "/");
  input.as_object().insert("directory", below_slash);
  std::vector<Value> out = diff(input, R"({"mode":"diff","hash":"none"})");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].get("root")->as_string(), "");
  // The separator trimmed from the root moves to the front of the directory. "/" with "tmp/t/d/"
  // becomes "" with "/tmp/t/d/", and both records still name the same file.
  EXPECT_EQ(out[0].get("directory")->as_string(), "/" + below_slash);
  EXPECT_EQ(record_path(out[0]), record_path(input));
}

TEST_F(DiffTest, DirectoryRecordsStandWhileTheDirectoryDoes) {
  Value dir_record;
  toolkit::Map item;
  item.insert("path", tree_.root());
  for (const std::string& line : run_item(Value(std::move(item)), R"({"return":"dirs"})")) {
    Value v = json(line);
    if (const Value* r = v.get("v")) dir_record = *r;
  }
  ASSERT_EQ(dir_record.get("kind")->as_string(), "dir");
  EXPECT_EQ(outcome(dir_record), "unchanged");
  // Existing under the same name is not enough: a regular file in the directory's place counts as
  // removed, just as a missing entry does.
  std::filesystem::remove_all(tree_.path("d"));
  tree_.file("d", "now a file");
  EXPECT_EQ(outcome(dir_record), "removed");
  std::filesystem::remove(tree_.path("d"));
  EXPECT_EQ(outcome(dir_record), "removed");
}

TEST_F(DiffTest, RecordsThatCannotBeChecked) {
  // No root, a filename that is not text, an array and a null all end in the same error text.
  for (const char* input : {R"({"filename":"f"})", R"({"root":"/","filename":7})", "[1]", "null"}) {
    EXPECT_EQ(outcome(json(input)), "error: missing path fields in input v") << input;
  }
}

// Fails every open of a file (not of a directory), so that hashing fails.
class NoOpenEnv : public toolkit::sys::Env {
 public:
  int openat(int dirfd, const char* path, int flags, mode_t mode) override {
    // Directory and O_PATH opens go through, so paths can still be walked and looked at; other
    // opens fail with EACCES, as a file without read permission would.
    if (flags & (O_DIRECTORY | O_PATH)) return Env::openat(dirfd, path, flags, mode);
    errno = EACCES;
    return -1;
  }
};

TEST_F(DiffTest, HashFailureFallsBackToSizeAndTimeSilently) {
  NoOpenEnv env;
  toolkit::sys::set_env_for_testing(&env);
  // This hash would mean "modified" if it could be compared. As the file cannot be read, the
  // matching size and time decide, and the empty output also shows that no error record was
  // written.
  EXPECT_EQ(outcome(with("hash", Value("0000000000000000"))), "unchanged");
  std::vector<Value> out = diff(with("size", Value(3)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].get("action")->as_string(), "modified");
  // The rebuilt record is still sent when hashing fails, with null in place of the hash.
  EXPECT_TRUE(out[0].get("hash")->is_null());
}

TEST_F(DiffTest, FileThatBecomesAFifoBeforeItsHashIsComparedBySizeAndTime) {
  testing::FifoUnblocker unblocker(tree_.path("d/f.txt"));
  testing::FifoOnOpenEnv env(tree_.path("d/f.txt"), "f.txt");
  EXPECT_EQ(outcome(record_), "unchanged");
  // Without this check the test could pass for the wrong reason: had the file stayed regular, its
  // matching hash would give "unchanged" too.
  EXPECT_TRUE(env.swapped());
}

}  // namespace
}  // namespace dirprobe
