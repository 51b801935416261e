/*
 * Checks how directory variables in the environment become a Dirs list, and how that list turns
 * tokens such as $output into paths and paths back into tokens. Each test first sets up an
 * EnvScope, then calls dirs_from_env, and passes the resulting list to the expand and contract
 * helpers or to the toolkit functions themselves. The environment belongs to the whole process, so
 * the scope has to come before the list is read.
 */
#include "toolkit/paths.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using toolkit::Dirs;
using toolkit::Value;

// Every variable that a test sets must be listed here, or EnvScope would leave it behind for the
// tests that follow.
const char* kVars[] = {"QOV_INPUT", "QOV_OUTPUT", "QOV_CONFIGS", "QOV_STORAGE", "QOV_TEMP", "QOV_SESSION"};

// Sets exactly the given variables for one test and restores a clean slate.
class EnvScope {
 public:
  explicit EnvScope(std::initializer_list<std::pair<const char*, const char*>> vars) {
    // All are cleared first, so a variable set in the shell that runs the tests cannot add a
    // directory to the list.
    for (const char* v : kVars) unsetenv(v);
    for (auto& [k, v] : vars) setenv(k, v, 1);
  }
  ~EnvScope() {
    for (const char* v : kVars) unsetenv(v);
  }
};

std::string expand(const std::string& s, const Dirs& dirs) {
  // The result is copied into a std::string before the temporary Value is destroyed at the end of
  // the statement.
  return std::string(toolkit::expand_dirs(Value(s), dirs).as_string());
}
std::string contract(const std::string& s, const Dirs& dirs) {
  return std::string(toolkit::contract_dirs(Value(s), dirs).as_string());
}

TEST(Paths, ExpandAndContractWithOneDirectory) {
  EnvScope env({{"QOV_OUTPUT", "/data/out"}});
  Dirs dirs = toolkit::dirs_from_env();
  struct Case {
    std::string in, expanded;
  };
  // A token counts only at the start of the string, in exact case, and when its name ends at a
  // slash or at the end: $outputs is not $output followed by an s.
  for (const Case& c : std::vector<Case>{{"$output/a.csv", "/data/out/a.csv"},
                                         {"$output", "/data/out"},
                                         {"$outputs/a.csv", "$outputs/a.csv"},
                                         {"$nosuch/a.csv", "$nosuch/a.csv"},
                                         {"$", "$"},
                                         {"$/a.csv", "$/a.csv"},
                                         {"a/$output", "a/$output"},
                                         {"$Output/x", "$Output/x"}})
    EXPECT_EQ(expand(c.in, dirs), c.expanded) << c.in;
  // Here the field named expanded holds the contracted text. The path /data/output.csv begins with
  // /data/out, but the next character is p and not a slash, so it stays.
  for (const Case& c : std::vector<Case>{{"/data/out/a.csv", "$output/a.csv"},
                                         {"/data/out", "$output"},
                                         {"/data/output.csv", "/data/output.csv"},
                                         {"/data/ou", "/data/ou"},
                                         {"x/data/out", "x/data/out"}})
    EXPECT_EQ(contract(c.in, dirs), c.expanded) << c.in;
}

// The directory is stored with forward slashes, and a value with backslashes still matches it. A
// value that matches no directory keeps its backslashes.
TEST(Paths, BackslashesInVariablesAndOutputs) {
  EnvScope env({{"QOV_OUTPUT", "C:\\data\\out"}});
  Dirs dirs = toolkit::dirs_from_env();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].path, "C:/data/out");
  EXPECT_EQ(contract("C:\\data\\out\\a.csv", dirs), "$output/a.csv");
  EXPECT_EQ(contract("D:\\other\\a.csv", dirs), "D:\\other\\a.csv");
}

// The slash stays part of the directory. After the prefix /data/out/ the next character of
// /data/out/a.csv is a, not a slash, so that path is not contracted, while expansion yields two
// slashes.
TEST(Paths, TrailingSlashInVariable) {
  EnvScope env({{"QOV_OUTPUT", "/data/out/"}});
  Dirs dirs = toolkit::dirs_from_env();
  EXPECT_EQ(contract("/data/out/", dirs), "$output");
  EXPECT_EQ(contract("/data/out/a.csv", dirs), "/data/out/a.csv");
  EXPECT_EQ(expand("$output/a.csv", dirs), "/data/out//a.csv");
}

TEST(Paths, LongestPathFirstAndEqualLengthsInTableOrder) {
  {
    EnvScope env({{"QOV_INPUT", "/d"}, {"QOV_OUTPUT", "/d/out"}});
    Dirs dirs = toolkit::dirs_from_env();
    // Both /d and /d/out fit this path; the longer one wins, otherwise the result would be
    // $input/out/x.
    EXPECT_EQ(contract("/d/out/x", dirs), "$output/x");
    EXPECT_EQ(contract("/d/x", dirs), "$input/x");
  }
  {
    EnvScope env({{"QOV_SESSION", "/tmp"}, {"QOV_TEMP", "/tmp"}});
    Dirs dirs = toolkit::dirs_from_env();
    ASSERT_EQ(dirs.size(), 2u);
    // The paths are equally long and session is set first, yet temp leads: the order of setting
    // does not matter. The session token can still be expanded.
    EXPECT_EQ(dirs[0].name, "temp");
    EXPECT_EQ(contract("/tmp/x", dirs), "$temp/x");
    EXPECT_EQ(expand("$session/x", dirs), "/tmp/x");
  }
}

// An empty value and one that is not valid UTF-8 define no directory, so their tokens stay as
// written.
TEST(Paths, UndefinedDirectories) {
  EnvScope env({{"QOV_INPUT", ""}, {"QOV_OUTPUT", "/ok\xFF"}, {"QOV_TEMP", "/t"}});
  Dirs dirs = toolkit::dirs_from_env();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].name, "temp");
  EXPECT_EQ(expand("$input/x", dirs), "$input/x");
  EXPECT_EQ(expand("$output/x", dirs), "$output/x");
}

// Strings are replaced at any depth shown here, but keys never: /o and $output remain keys in both
// directions, which lets contraction restore the original value.
TEST(Paths, NestedValuesAndKeys) {
  EnvScope env({{"QOV_OUTPUT", "/o"}});
  Dirs dirs = toolkit::dirs_from_env();
  toolkit::Map inner;
  inner.insert("$output", Value("$output/k"));
  toolkit::Map outer;
  outer.insert("/o", Value(toolkit::Array{Value("$output"), Value(1), Value(inner)}));
  Value expanded = toolkit::expand_dirs(Value(outer), dirs);
  const auto& arr = expanded.get("/o")->as_array();
  EXPECT_EQ(arr[0].as_string(), "/o");
  EXPECT_EQ(arr[2].get("$output")->as_string(), "/o/k");
  Value contracted = toolkit::contract_dirs(expanded, dirs);
  EXPECT_EQ(contracted, Value(outer));
}

}  // namespace
